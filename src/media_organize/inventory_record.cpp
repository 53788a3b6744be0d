#include "media_organize/inventory_record.hpp"

namespace media_organize {

shared::Json to_json(const Rec& rec) {
    shared::Json out = {
        {"path", rec.path},
        {"name", rec.name},
        {"dir", rec.dir},
        {"ext", rec.ext},
        {"size", rec.size},
        {"cat", category_name(rec.cat)},
        {"isVideo", rec.is_video},
        {"artist", rec.artist},
        {"album", rec.album},
        {"title", rec.title},
        {"track", rec.track ? shared::Json(*rec.track) : shared::Json(nullptr)},
        {"year", rec.year ? shared::Json(*rec.year) : shared::Json(nullptr)},
        {"isDup", rec.is_dup},
    };
    if (rec.dup_of) out["dupOf"] = *rec.dup_of;
    return out;
}

}  // namespace media_organize
