// The program's version, a semantic version text such as "1.0.19": the
// running version the updater compares with the feed, the one the log's start
// line, the diagnostics and the About box show.
//
// It is the build setting HESTO_VERSION (the project's version unless a
// release overrides it), given to app_version.cpp alone, so a build of
// another version compiles that one file again and nothing else.
#pragma once

#include <string_view>

namespace hesto {

std::string_view app_version();

}  // namespace hesto
