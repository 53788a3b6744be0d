// The tag module: TagLib behind a small C entry point (see tag_module_api.h).
#include "media_organize/tag_module_api.h"

#include <aifffile.h>
#include <apetag.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <tdebuglistener.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace {

using TagLib::Tag;

/// An opened file, the one tag of it that counts, and that tag's items by their common
/// names ("ALBUMARTIST", "DATE").
struct Opened {
    std::unique_ptr<TagLib::File> file;
    Tag* tag = nullptr;
    TagLib::PropertyMap properties;
};

template <class F>
std::unique_ptr<F> open_as(const char* path) {
    auto file = std::make_unique<F>(path, /*readProperties=*/false);
    if (!file->isValid()) return nullptr;
    return file;
}

/// `properties()` is not virtual in TagLib 1.x: each tag class hides the base version, so it
/// must be called on the tag's own class.
template <class T>
Opened with_tag(std::unique_ptr<TagLib::File> file, T* tag) {
    if (tag == nullptr) return {std::move(file), nullptr, {}};
    return {std::move(file), tag, tag->properties()};
}

/// Whether any of `markers` occurs anywhere in the file. TagLib looks for an MPEG, FLAC or Ogg
/// file's first marker by walking the whole file at a few megabytes per second when the file
/// does not begin with it; for a file that is none of these but carries such a name, that
/// walk costs tens of milliseconds. A file in which the marker never occurs cannot give TagLib
/// a tag, and a plain search says so at memory speed.
bool file_contains_any(const char* path, std::initializer_list<std::string_view> markers) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // let TagLib report the failure its own way
    std::size_t overlap = 0;
    for (const auto marker : markers) overlap = std::max(overlap, marker.size() - 1);
    std::string buffer(65536 + overlap, '\0');
    std::size_t kept = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            found = true;
            break;
        }
        if (n == 0) break;
        const std::string_view window(buffer.data(), kept + static_cast<std::size_t>(n));
        if (std::ranges::any_of(markers, [&](std::string_view m) { return window.find(m) != std::string_view::npos; })) {
            found = true;
            break;
        }
        kept = std::min(overlap, window.size());
        std::memmove(buffer.data(), window.data() + window.size() - kept, kept);
    }
    ::close(fd);
    return found;
}

/// Whether the file ends with an ID3v1 tag ("TAG" 128 bytes before the end) or an APE tag
/// (its footer "APETAGEX" at the end, or just before an ID3v1 tag): where TagLib looks.
bool has_tail_tag(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char tail[160];
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const off_t start = end > 160 ? end - 160 : 0;
    const ssize_t n = end < 0 ? -1 : ::pread(fd, tail, static_cast<std::size_t>(end - start), start);
    ::close(fd);
    if (n < 0) return true;
    const std::string_view t(tail, static_cast<std::size_t>(n));
    const auto at_from_end = [&](std::size_t back, std::string_view marker) {
        return t.size() >= back && t.substr(t.size() - back, marker.size()) == marker;
    };
    return at_from_end(128, "TAG") || at_from_end(32, "APETAGEX") || at_from_end(160, "APETAGEX");
}

Opened mpeg(const char* path) {
    // ID3v2 (looked for from the start), ID3v1 and APE (at the end) are an MPEG file's tags.
    if (!has_tail_tag(path) && !file_contains_any(path, {"ID3"})) return {};
    auto f = open_as<TagLib::MPEG::File>(path);
    if (!f) return {};
    auto* m = f.get();
    if (m->hasID3v2Tag()) return with_tag(std::move(f), m->ID3v2Tag());
    if (m->hasAPETag()) return with_tag(std::move(f), m->APETag());
    if (m->hasID3v1Tag()) return with_tag(std::move(f), m->ID3v1Tag());
    return with_tag<Tag>(std::move(f), nullptr);
}

Opened flac(const char* path) {
    if (!file_contains_any(path, {"fLaC"})) return {};
    auto f = open_as<TagLib::FLAC::File>(path);
    if (!f) return {};
    auto* m = f.get();
    if (m->hasXiphComment()) return with_tag(std::move(f), m->xiphComment());
    if (m->hasID3v2Tag()) return with_tag(std::move(f), m->ID3v2Tag());
    if (m->hasID3v1Tag()) return with_tag(std::move(f), m->ID3v1Tag());
    return with_tag<Tag>(std::move(f), nullptr);
}

Opened mp4(const char* path) {
    auto f = open_as<TagLib::MP4::File>(path);
    if (!f) return {};
    auto* m = f.get();
    return with_tag(std::move(f), m->hasMP4Tag() ? m->tag() : nullptr);
}

/// The three Ogg codecs: Vorbis and Opus streams always carry a comment header, FLAC in Ogg
/// may lack one.
template <class F>
Opened ogg(const char* path) {
    if (!file_contains_any(path, {"OggS"})) return {};
    auto f = open_as<F>(path);
    if (!f) return {};
    auto* m = f.get();
    bool has_comment = true;
    if constexpr (requires { m->hasXiphComment(); }) has_comment = m->hasXiphComment();
    return with_tag(std::move(f), has_comment ? m->tag() : nullptr);
}

Opened wav(const char* path) {
    auto f = open_as<TagLib::RIFF::WAV::File>(path);
    if (!f) return {};
    auto* m = f.get();
    if (m->hasID3v2Tag()) return with_tag(std::move(f), m->ID3v2Tag());
    if (m->hasInfoTag()) return with_tag(std::move(f), m->InfoTag());
    return with_tag<Tag>(std::move(f), nullptr);
}

Opened aiff(const char* path) {
    auto f = open_as<TagLib::RIFF::AIFF::File>(path);
    if (!f) return {};
    auto* m = f.get();
    return with_tag(std::move(f), m->hasID3v2Tag() ? m->tag() : nullptr);
}

using Opener = Opened (*)(const char*);
constexpr Opener vorbis = ogg<TagLib::Ogg::Vorbis::File>;
constexpr Opener opus = ogg<TagLib::Ogg::Opus::File>;
constexpr Opener ogg_flac = ogg<TagLib::Ogg::FLAC::File>;

/// The format the file's first bytes announce; nothing when they name none of ours.
Opener opener_by_content(const char* path, std::string_view extension) {
    TagLib::FileStream stream(path, /*openReadOnly=*/true);
    if (!stream.isOpen()) return nullptr;
    const TagLib::ByteVector head = stream.readBlock(12);
    const std::string_view h(head.data(), head.size());
    if (h.starts_with("fLaC")) return flac;
    if (h.starts_with("OggS")) return extension == "opus" ? opus : vorbis;
    if (h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WAVE") return wav;
    if (h.size() >= 12 && h.starts_with("FORM") && (h.substr(8, 4) == "AIFF" || h.substr(8, 4) == "AIFC")) return aiff;
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp") return mp4;
    if (h.starts_with("ID3")) return extension == "flac" ? flac : mpeg;
    return nullptr;
}

Opener opener_by_extension(std::string_view extension) {
    if (extension == "mp3" || extension == "aac") return mpeg;
    if (extension == "m4a" || extension == "m4b") return mp4;
    if (extension == "flac") return flac;
    if (extension == "ogg" || extension == "oga") return vorbis;
    if (extension == "opus") return opus;
    if (extension == "wav") return wav;
    if (extension == "aif" || extension == "aiff") return aiff;
    return nullptr;
}

/// The format the content announces first, then the one the extension suggests; an Ogg
/// stream may hold any of the three Ogg codecs, so those are all tried.
Opened open_file(const char* path, std::string_view extension) {
    Opener candidates[5] = {opener_by_content(path, extension), opener_by_extension(extension)};
    int count = 2;
    const auto is_ogg = [](Opener o) { return o == vorbis || o == opus; };
    if (is_ogg(candidates[0]) || is_ogg(candidates[1])) {
        candidates[count++] = vorbis;
        candidates[count++] = opus;
        candidates[count++] = ogg_flac;
    }
    for (int i = 0; i < count; ++i) {
        if (candidates[i] == nullptr || std::find(candidates, candidates + i, candidates[i]) != candidates + i) continue;
        if (Opened opened = candidates[i](path); opened.file) return opened;
    }
    return {};
}

/// TagLib reports damaged files on standard error; a damaged file is an ordinary event here.
class SilentDebugListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void give(OrvaneTagItemSink sink, void* context, int item, const TagLib::String& value) {
    if (value.isEmpty()) return;
    const std::string utf8 = value.to8Bit(true);
    sink(context, item, utf8.data(), utf8.size());
}

void give_first(OrvaneTagItemSink sink, void* context, int item, const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) return;
    give(sink, context, item, it->second.front());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvane_read_tags(const char* path, const char* extension, OrvaneTagItemSink sink,
                                                                       void* context) {
    static SilentDebugListener silent;
    TagLib::setDebugListener(&silent);
    try {
        const Opened opened = open_file(path, extension);
        if (opened.tag == nullptr) return 0;
        Tag& tag = *opened.tag;
        give(sink, context, ORVANE_TAG_ARTIST, tag.artist());
        give(sink, context, ORVANE_TAG_ALBUM, tag.album());
        give(sink, context, ORVANE_TAG_TITLE, tag.title());
        if (tag.track() != 0) {
            const std::string track = std::to_string(tag.track());
            sink(context, ORVANE_TAG_TRACK, track.data(), track.size());
        }
        const TagLib::PropertyMap& properties = opened.properties;
        give_first(sink, context, ORVANE_TAG_ALBUM_ARTIST, properties, "ALBUMARTIST");
        give_first(sink, context, ORVANE_TAG_YEAR, properties, "YEAR");
        give_first(sink, context, ORVANE_TAG_RECORDING_DATE, properties, "DATE");
        return 1;
    } catch (...) {
        // A file TagLib cannot make sense of simply has no tags.
        return 0;
    }
}
