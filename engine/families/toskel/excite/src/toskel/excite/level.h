// Loudness of the active part of a signal, ignoring its quiet passages, and levelling by it. Depends on the
// standard library only.
#pragma once

#include <span>

namespace toskel::excite {

// [any thread] dB of the mean square over the 1024-sample chunks that lie within 30 dB of the loudest 5 %
// (the chunk at index count / 20 of the chunks sorted loudest first). An empty signal gives -120, silence
// -200. Allocates one value per chunk.
float active_rms_db(std::span<const float> x);

// [any thread] Scales x in place so that its active level becomes `target_db`; returns the gain applied.
float normalize(std::span<float> x, float target_db);

}  // namespace toskel::excite
