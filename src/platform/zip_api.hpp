#pragma once

#include <zip.h>

#include "common/result.hpp"

// libzip, loaded the first time a backup is estimated, written or restored or a skill archive is
// unpacked. Nothing else reads or writes zip archives, so linking it would map it into every
// session for nothing. Its headers still give the types and constants; the calls go through these
// pointers.
namespace tolvane::platform {

struct ZipApi {
  decltype(&::zip_open) open;
  decltype(&::zip_fdopen) fdopen;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_source_file_create) source_file_create;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_dir_add) dir_add;
  decltype(&::zip_set_file_compression) set_file_compression;
  decltype(&::zip_file_set_mtime) file_set_mtime;
  decltype(&::zip_file_set_external_attributes) file_set_external_attributes;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_strerror) file_strerror;
};

// Loaded once for the rest of the process; a library or a function that cannot be found is an
// error each time, never a partly bound table.
Result<const ZipApi*> zip_api();

// Opens `soname` and binds every function of the table; what zip_api() does once.
Result<ZipApi> load_zip_api(const char* soname);

// libzip's text for one of its error codes (ZIP_ER_*), as zip_open reports them.
std::string zip_error_text(const ZipApi& api, int code);

}  // namespace tolvane::platform
