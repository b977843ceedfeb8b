/* The floor of the property listing: the bare SQLite loop, in C at -O2, that
   runs the listing's own statement over every property row and touches every
   column's text (the sum of the lengths). */
#include "listing_floor.h"

#include <sqlite3.h>

static const char kListingSql[] =
    "SELECT id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
    "floor_price, commission_rate, archive_reason FROM properties ORDER BY sort_key DESC";

sqlite3* listing_floor_open(const char* path) {
  sqlite3* db = 0;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, 0) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  return db;
}

long long listing_floor_pass(sqlite3* db) {
  sqlite3_stmt* st = 0;
  long long bytes = 0;
  if (sqlite3_prepare_v2(db, kListingSql, -1, &st, 0) != SQLITE_OK) return -1;
  const int columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_text(st, c) != 0) bytes += sqlite3_column_bytes(st, c);
    }
  }
  sqlite3_finalize(st);
  return bytes;
}

void listing_floor_close(sqlite3* db) { sqlite3_close(db); }
