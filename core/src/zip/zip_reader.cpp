/*
 * Opens a ZIP archive through libzip while libzip itself reads no file: its requests arrive at a
 * callback that serves them from a RandomAccessSource. Opening creates the shared state, hands its
 * address to libzip, then copies the metadata of the entries into a vector, so later lookups need
 * no I/O. Entry streams borrow that same state, so they must not be used after their reader is
 * gone. A read error is parked in the state by the callback and picked up when libzip reports its
 * own failure, which separates I/O trouble from damaged content.
 */
#include "zip/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

namespace hesto {

struct ZipArchiveReader::State {
  std::unique_ptr<RandomAccessSource> source;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  zip_error_t error{};
  // The last failure of the source itself; a libzip failure while it is set
  // is an I/O failure, not damage.
  std::optional<IoError> io_failure;
  zip_t* archive = nullptr;

  // Discarding the archive can call source_callback again to close and free the source. That works
  // because the destructor body runs before the members are destroyed. The archive is null when
  // opening failed early.
  ~State() {
    if (archive != nullptr) zip_discard(archive);
    zip_error_fini(&error);
  }
};

namespace {

class SeamSource final : public RandomAccessSource {
 public:
  explicit SeamSource(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}
  IoResult<std::uint64_t> size() override { return file_->size(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    return file_->read_into(offset, buffer, length);
  }

 private:
  std::unique_ptr<ReadableFile> file_;
};

// userdata is the State passed at creation. Errors are stored in state->error, from which libzip
// fetches them with ZIP_SOURCE_ERROR.
zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* state = static_cast<ZipArchiveReader::State*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      state->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (state->position >= state->size) return 0;
      const std::uint64_t left = state->size - state->position;
      // Clamped to the end of the file: with size 100, position 90 and length 64, want is 10.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
      std::size_t done = 0;
      // read_at may return fewer bytes than asked, so the loop goes on until want is met. A zero
      // read ends it early and the short count goes back to libzip.
      while (done < want) {
        IoResult<std::size_t> got =
            state->source->read_at(state->position + done, static_cast<char*>(data) + done, want - done);
        if (!got.ok()) {
          state->io_failure = got.error();
          zip_error_set(&state->error, ZIP_ER_READ, got.error().code);
          return -1;
        }
        if (got.value() == 0) break;
        done += got.value();
      }
      state->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &state->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = state->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state->error, data, length);
    // Nothing to release: the State belongs to the reader, not to libzip.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Resolves the offset and whence in data against the current position and size; a target
      // outside the file gives a negative result and leaves position alone.
      const zip_int64_t target = zip_source_seek_compute_offset(state->position, state->size, data, length, &state->error);
      if (target < 0) return -1;
      state->position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state->position);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Uses up io_failure: the reset keeps an old read error from labelling a later, unrelated failure
// as I/O. Without one, damaged keeps its default of true.
ZipReadFailure failure_from(ZipArchiveReader::State& state, zip_error_t* error) {
  ZipReadFailure failure;
  failure.description = zip_error_strerror(error);
  if (state.io_failure) {
    failure.damaged = false;
    failure.io = state.io_failure;
    state.io_failure.reset();
  }
  return failure;
}

}  // namespace

IoResult<std::unique_ptr<RandomAccessSource>> open_for_reading(FileSystem& fs, const std::filesystem::path& path) {
  auto file = fs.open_read(path);
  if (!file.ok()) return file.error();
  return std::unique_ptr<RandomAccessSource>(new SeamSource(std::move(file).value()));
}

ZipArchiveReader::ZipArchiveReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

ZipArchiveReader::~ZipArchiveReader() = default;

ZipReadResult<std::unique_ptr<ZipArchiveReader>> ZipArchiveReader::open(std::unique_ptr<RandomAccessSource> source) {
  auto state = std::make_unique<State>();
  zip_error_init(&state->error);
  IoResult<std::uint64_t> size = source->size();
  if (!size.ok()) return ZipReadFailure{false, size.error(), "size unknown"};
  state->size = size.value();
  state->source = std::move(source);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zsource = zip_source_function_create(source_callback, state.get(), &error);
  if (zsource == nullptr) {
    ZipReadFailure failure{true, std::nullopt, zip_error_strerror(&error)};
    zip_error_fini(&error);
    return failure;
  }
  state->archive = zip_open_from_source(zsource, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (state->archive == nullptr) {
    // libzip takes over the source only when the open succeeds, so here it must still be freed,
    // while the state is alive.
    zip_source_free(zsource);
    ZipReadFailure failure = failure_from(*state, &error);
    zip_error_fini(&error);
    return failure;
  }
  zip_error_fini(&error);

  // Moving the unique_ptr leaves the State at the same address, so the pointer libzip holds stays
  // valid.
  std::unique_ptr<ZipArchiveReader> reader(new ZipArchiveReader(std::move(state)));
  zip_t* archive = reader->state_->archive;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return ZipReadFailure{true, std::nullopt, "no entry count"};
  reader->entries_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag yields names as stored, without charset conversion, so find() compares the
    // stored bytes.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) {
      return failure_from(*reader->state_, zip_get_error(archive));
    }
    ZipEntryInfo info;
    info.index = static_cast<std::uint64_t>(i);
    info.name = st.name != nullptr ? st.name : "";
    info.size = st.size;
    info.compressed_size = st.comp_size;
    info.method = static_cast<std::uint16_t>(st.comp_method);
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // The upper 16 bits hold the Unix mode: 0xA1FF0000 gives 0xA1FF, octal 120777, a symbolic
      // link, so regular_file becomes false.
      const std::uint32_t mode = attributes >> 16;
      info.unix_mode = mode;
      if (mode != 0 && (mode & S_IFMT) != S_IFREG) info.regular_file = false;
    }
    reader->entries_.push_back(std::move(info));
  }
  return reader;
}

// Linear scan. The pointer refers into entries_ and is valid as long as the reader lives.
const ZipEntryInfo* ZipArchiveReader::find(std::string_view name) const {
  for (const ZipEntryInfo& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Only entry.index is used, so the info must come from this reader.
ZipReadResult<std::unique_ptr<ZipEntryStream>> ZipArchiveReader::open_entry(const ZipEntryInfo& entry) {
  zip_file_t* file = zip_fopen_index(state_->archive, entry.index, 0);
  if (file == nullptr) return failure_from(*state_, zip_get_error(state_->archive));
  return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(state_.get(), file));
}

ZipEntryStream::~ZipEntryStream() {
  if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

// Streams of one reader share the State's position and io_failure, so they must not be read
// concurrently.
ZipReadResult<std::size_t> ZipEntryStream::read(char* buffer, std::size_t length) {
  auto* file = static_cast<zip_file_t*>(file_);
  const zip_int64_t got = zip_fread(file, buffer, length);
  if (got < 0) return failure_from(*state_, zip_file_get_error(file));
  return static_cast<std::size_t>(got);
}

}  // namespace hesto
