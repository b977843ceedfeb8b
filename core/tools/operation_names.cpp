// Prints every operation the core routes in the table of this build, one per
// line as "<name>\t<mutating|plain>", sorted by name (byte order).
// Developer-only operations are listed too, as plain. The front end's test
// compares these names with those its client sends.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "service/dispatcher.h"

int main() {
  std::vector<std::string> lines;
  for (const hesto::Route& route : hesto::standard_dispatch_table().routes) {
    lines.push_back(std::string(route.name) + "\t" + (route.mutating ? "mutating" : "plain"));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
