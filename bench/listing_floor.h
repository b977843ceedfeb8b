/* The listing floor (listing_floor.c), callable from C++. */
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The database at `path` opened read-only, or null. */
sqlite3* listing_floor_open(const char* path);
/* One pass of the listing statement; answers the bytes of text touched. */
long long listing_floor_pass(sqlite3* db);
void listing_floor_close(sqlite3* db);

#ifdef __cplusplus
}
#endif
