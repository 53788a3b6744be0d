#include "sync_server/response_store.hpp"

#include "shared/atomic_file.hpp"
#include "shared/diagnostics.hpp"
#include "platform/file_calls.hpp"
#include "shared/env.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/private_folder.hpp"
#include "shared/process.hpp"
#include "shared/time.hpp"
#include "shared/json/writer.hpp"
#include "sync_server/response_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <variant>

namespace sync_server {
namespace {

using shared::Json;

/// "responses-corrupt-20261214T085731Z.json" beside the original, so the user finds it next
/// to the file it was.
std::filesystem::path set_aside_name(const std::filesystem::path& path, int attempt) {
    std::string name = fmt::format("{}-corrupt-{}", path.stem().string(),
                                   shared::compact_utc_stamp(shared::to_unix_time(std::chrono::system_clock::now()).seconds));
    if (attempt > 0) name += fmt::format("-{}", attempt + 1);
    return path.parent_path() / (name + path.extension().string());
}

/// Moves a stored file that cannot be used out of the way of the next save, never replacing
/// an earlier one set aside in the same second.
void set_aside(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto target = set_aside_name(path, attempt);
        const auto moved = platform::rename_no_replace(path, target);
        if (moved) {
            shared::diagnostic("kept the unreadable responses.json as {}", target.string());
            return;
        }
        if (moved.error().code != EEXIST) {
            shared::diagnostic("could not set responses.json aside: {}", moved.error().description);
            return;
        }
    }
    shared::diagnostic("could not set responses.json aside: too many files of that name");
}

/// Writes one member line: `    "name": value` (with the separator before it).
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {}

    void member(std::string_view name, const std::optional<std::string>& v) {
        if (begin(name, v.has_value())) shared::append_json_string(out_, *v);
    }
    void member(std::string_view name, const std::optional<double>& v) {
        if (begin(name, v.has_value())) shared::append_json_float(out_, *v);
    }
    void member(std::string_view name, const std::optional<bool>& v) {
        if (begin(name, v.has_value())) out_ += *v ? "true" : "false";
    }
    void member(std::string_view name, const std::optional<std::uint32_t>& v) {
        if (begin(name, v.has_value())) {
            const fmt::format_int digits(*v);
            out_.append(digits.data(), digits.size());
        }
    }
    void member(std::string_view name, const std::optional<Json>& v) {
        if (begin(name, v.has_value())) shared::append_json_pretty(out_, *v, 4);
    }

private:
    bool begin(std::string_view name, bool has_value) {
        out_ += first_ ? "    \"" : ",\n    \"";
        first_ = false;
        out_ += name;
        out_ += "\": ";
        if (!has_value) out_ += "null";
        return has_value;
    }
    std::string& out_;
    bool first_ = true;
};

}  // namespace

std::filesystem::path responses_path_in(const std::filesystem::path& data_dir) { return data_dir / "responses.json"; }

std::vector<Response> load_persisted_responses(const std::filesystem::path& path) {
    return load_persisted_responses(path, StoreLimits{.records = SIZE_MAX, .bytes = SIZE_MAX});
}

std::vector<Response> load_persisted_responses(const std::filesystem::path& path, const StoreLimits& limits) {
    // The user's answers, and any file set aside from them, are theirs alone; an earlier
    // version left the folder and the files open to every user of the computer.
    shared::tighten_own_folder(path.parent_path());
    shared::tighten_own_files(path.parent_path(), {path.stem().string()});
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
    // A file this server wrote is never larger than the limit; a larger one (from a version
    // without limits) is not read into memory at all.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limits.bytes) {
        shared::diagnostic("responses.json is larger than the store's limit of {} bytes, starting fresh", limits.bytes);
        set_aside(path);
        return {};
    }
    auto bytes = shared::read_file(path);
    if (!bytes) {
        shared::diagnostic("responses.json unreadable, starting fresh: {}", bytes.error());
        set_aside(path);
        return {};
    }
    auto records = read_response_list(*bytes);
    if (!records) {
        shared::diagnostic("responses.json corrupt, starting fresh: {}", records.error().description);
        set_aside(path);
        return {};
    }
    if (records->size() > limits.records) {
        shared::diagnostic("responses.json holds more than the store's limit of {} records, starting fresh", limits.records);
        set_aside(path);
        return {};
    }
    return std::move(*records);
}

std::expected<void, std::string> ResponsesText::append(const Response& r) {
    const auto kept = records_text_.size();
    try {
        records_text_ += records_ == 0 ? "[\n  {\n" : ",\n  {\n";
        RecordWriter w(records_text_);
        for (const auto& field : response_fields) {
            std::visit([&](auto slot) { w.member(field.name, r.*slot); }, field.slot);
        }
        records_text_ += "\n  }";
    } catch (const std::exception& ex) {
        records_text_.resize(kept);
        return std::unexpected(std::string(ex.what()));
    }
    ++records_;
    return {};
}

void ResponsesText::truncate(std::size_t records, std::size_t bytes) {
    records_text_.resize(bytes);
    records_ = records;
}

std::array<std::string_view, 2> ResponsesText::pieces() const {
    if (records_ == 0) return {"[]", ""};
    return {records_text_, "\n]"};
}

std::expected<std::string, std::string> serialize_responses(const std::vector<Response>& responses) {
    ResponsesText text;
    for (const auto& record : responses) {
        if (auto appended = text.append(record); !appended) return std::unexpected(appended.error());
    }
    const auto [records, closing] = text.pieces();
    return std::string(records) + std::string(closing);
}

std::expected<void, std::string> save_responses_atomic(const std::filesystem::path& path, const std::vector<Response>& responses) {
    ResponsesText text;
    for (const auto& record : responses) {
        if (const auto appended = text.append(record); !appended) {
            shared::diagnostic("serialize responses failed: {}", appended.error());
            return std::unexpected("serialize responses failed: " + appended.error());
        }
    }
    return save_responses_atomic(path, text);
}

std::expected<void, std::string> save_responses_atomic(const std::filesystem::path& path, const ResponsesText& text) {
    const auto failed = [](std::string what) -> std::expected<void, std::string> {
        shared::diagnostic("{}", what);
        return std::unexpected(std::move(what));
    };
    const auto dir = path.parent_path();
    // A failure here shows up, with its reason, as the write below failing.
    if (!dir.empty()) (void)shared::make_private_dirs(dir);
    auto tmp = path;
    tmp.replace_extension("json.tmp");
    auto file = shared::AtomicFile::create_private(path, tmp);
    if (!file) return failed(fmt::format("write tmp failed: {}", file.error()));
    const auto pieces = text.pieces();
    for (const auto piece : pieces) {
        if (const auto written = file->write(piece); !written) return failed(fmt::format("write tmp failed: {}", written.error()));
    }
    if (const auto flushed = file->finish(); !flushed) return failed(fmt::format("write tmp failed: {}", flushed.error()));
    if (const auto renamed = file->commit(); !renamed) {
        // The complete new text stays beside the old file for whoever looks into the failure.
        file->keep_temporary();
        return failed(fmt::format("atomic rename failed: {}", renamed.error()));
    }
    return {};
}

}  // namespace sync_server
