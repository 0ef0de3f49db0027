/*
 * Loads libzip at run time and offers its functions through a table of pointers, so the program
 * can start without the library and report its absence as an ordinary error. Callers get the table
 * from `zip_api`, which loads it on first use, and pass it on to `zip_error_text`.
 */
#include "platform/zip_api.hpp"

#include <mutex>
#include <optional>

#include "platform/shared_library.hpp"

namespace tolvane::platform {

Result<ZipApi> load_zip_api(const char* soname) {
  auto library = open_shared_library(soname);
  if (!library) return library.error();
  // `target` is a reference to a member of `api`, so a successful bind fills the table directly.
  auto bind = [lib = *library](const char* name, auto& target) {
    return bind_shared_library_symbol(lib, name, target);
  };
  ZipApi api{};
  // The whole list is built before the loop starts, so every bind is tried and the first failure
  // in list order is returned. One missing symbol fails the load, so a returned table has every
  // entry listed here bound.
  for (Status bound : {bind("zip_open", api.open),
                       bind("zip_fdopen", api.fdopen),
                       bind("zip_open_from_source", api.open_from_source),
                       bind("zip_close", api.close),
                       bind("zip_discard", api.discard),
                       bind("zip_strerror", api.strerror),
                       bind("zip_error_init_with_code", api.error_init_with_code),
                       bind("zip_error_strerror", api.error_strerror),
                       bind("zip_error_fini", api.error_fini),
                       bind("zip_source_file_create", api.source_file_create),
                       bind("zip_source_buffer_create", api.source_buffer_create),
                       bind("zip_source_free", api.source_free),
                       bind("zip_file_add", api.file_add),
                       bind("zip_dir_add", api.dir_add),
                       bind("zip_set_file_compression", api.set_file_compression),
                       bind("zip_file_set_mtime", api.file_set_mtime),
                       bind("zip_file_set_external_attributes", api.file_set_external_attributes),
                       bind("zip_file_get_external_attributes", api.file_get_external_attributes),
                       bind("zip_get_num_entries", api.get_num_entries),
                       bind("zip_get_name", api.get_name),
                       bind("zip_stat_index", api.stat_index),
                       bind("zip_fopen_index", api.fopen_index),
                       bind("zip_fread", api.fread),
                       bind("zip_fclose", api.fclose),
                       bind("zip_file_strerror", api.file_strerror)}) {
    if (!bound) return bound.error();
  }
  return api;
}

Result<const ZipApi*> zip_api() {
  static std::once_flag once;
  static std::optional<Result<ZipApi>> loaded;
  // Runs once even when threads race to be first. A failure is kept as well: later calls return
  // the same error without trying again. The table is static, so callers may keep the pointer but
  // must not free it.
  std::call_once(once, [] { loaded.emplace(load_zip_api("libzip.so.4")); });
  if (!*loaded) return loaded->error();
  return &loaded->value();
}

std::string zip_error_text(const ZipApi& api, int code) {
  zip_error_t error;
  api.error_init_with_code(&error, code);
  // The text belongs to `error`, so it is copied before `error_fini` releases it.
  std::string text = api.error_strerror(&error);
  api.error_fini(&error);
  return text;
}

}  // namespace tolvane::platform
