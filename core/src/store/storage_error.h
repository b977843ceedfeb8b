// storage_error: the one translation of a database-layer failure into the
// CoreError an operation answers.
#pragma once

#include <string_view>

#include "base/core_error.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// The four Arabic messages of STORAGE_ERROR, by kind of failure.
// A busy or locked database (primary result codes 5 and 6).
inline constexpr std::string_view kStorageBusyMessage =
    "قاعدة البيانات مشغولة. أعد المحاولة بعد لحظات.";
// A full disk (13).
inline constexpr std::string_view kStorageFullMessage =
    "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.";
// A damaged file (11 and 26). Exactly 243 bytes: the command service compares
// failed operations' messages with it byte for byte to ask for a database
// check at the next start.
inline constexpr std::string_view kStorageDamagedMessage =
    "ملف بيانات HESTO تالف، وقد يحدث هذا بعد انقطاع الكهرباء. أغلق البرنامج وافتحه من جديد "
    "ليفحص الملف ويعرض استعادة آخر نسخة احتياطية سليمة.";
// Every other failure, with or without a result code.
inline constexpr std::string_view kStorageFailedMessage =
    "تعذر الحفظ في قاعدة البيانات. لم تُحفظ العملية؛ أعد المحاولة.";

// Consumes `failure` and answers STORAGE_ERROR with the message of its kind,
// classified by the primary result code (the low eight bits of the extended
// code). A damaged file and every failure of the "other" kind first write one
// ERROR log line "sqlite error: <description>"; a busy/locked database and a
// full disk write none.
CoreError storage_error(SqliteFailure failure);

// Whether `message` is the damaged-file message (length first, then bytes).
bool is_damaged_file_message(std::string_view message);

// A SqlResult as a Result, the failure mapped with storage_error.
template <class T>
Result<T> into_result(SqlResult<T>&& r) {
  if (!r.ok()) return storage_error(std::move(r).failure());
  return std::move(r).value();
}
inline Status into_result(SqlStatus&& r) {
  if (!r.ok()) return storage_error(std::move(r).failure());
  return {};
}

}  // namespace hesto

// Inside a function answering Result: on failure of the SqlResult `expr`,
// return storage_error of its failure.
#define HESTO_STORE_TRY(expr)                                   \
  do {                                                          \
    auto&& hesto_store_try_ = (expr);                           \
    if (!hesto_store_try_.ok())                                 \
      return ::hesto::storage_error(std::move(hesto_store_try_).failure()); \
  } while (0)

#define HESTO_STORE_TRY_ASSIGN_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                                            \
  if (!tmp.ok()) return ::hesto::storage_error(std::move(tmp).failure()); \
  decl = std::move(tmp).value()

// The same, moving the value into `decl` on success.
#define HESTO_STORE_TRY_ASSIGN(decl, expr) \
  HESTO_STORE_TRY_ASSIGN_IMPL(HESTO_CONCAT(hesto_store_try_, __LINE__), decl, expr)
