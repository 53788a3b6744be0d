/* The boundary between the executable and the tag module (orvane-taglib.so), which is
 * opened only when a scan reads its first tags. Plain C, so that neither side's C++ runtime
 * crosses it. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The items a tag can hand over, each as UTF-8 text exactly as the tag holds it. */
enum OrvaneTagItem {
    ORVANE_TAG_ARTIST = 0,
    ORVANE_TAG_ALBUM_ARTIST = 1,
    ORVANE_TAG_ALBUM = 2,
    ORVANE_TAG_TITLE = 3,
    ORVANE_TAG_TRACK = 4,         /* decimal track number; absent when the tag has none */
    ORVANE_TAG_YEAR = 5,          /* a year item of its own, where the format has one */
    ORVANE_TAG_RECORDING_DATE = 6 /* the recording date, such as "2019-05-04" */
};

typedef void (*OrvaneTagItemSink)(void* context, int item, const char* utf8, size_t length);

/* Reads the primary tag of the audio file at `path` (the tag kind native to its format, else
 * the first tag present) and hands each item that is present to `sink`. `extension` is the
 * file's lower-cased extension, a hint for the format. Returns 1 when the file has a tag,
 * 0 when it has none or cannot be read. Never throws. */
typedef int (*OrvaneReadTags)(const char* path, const char* extension, OrvaneTagItemSink sink, void* context);

#define ORVANE_READ_TAGS_SYMBOL "orvane_read_tags"

#ifdef __cplusplus
}
#endif
