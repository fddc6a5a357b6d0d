// The unrolled array runs built for AVX-512: the start of each AVX-512 part (wavenet_array_parts.h), which
// switches the rest of its file to AVX-512 unless the baseline build has it already (then TOSKEL_NAM_AVX512 is
// not defined and the part gives nulls). The parts are *_exact.cpp files, built with -ffp-contract=off, and
// fuse multiply-adds only where the baseline build does, so both variants give the same bits.
// Every standard and project header with code of its own comes before the target switch, so nothing that
// other files share (inline or template bodies) is compiled for AVX-512 here: only the unrolled header's own
// unnamed-namespace code is. Include first and only from those parts.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "toskel/nam/activation.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet_array_parts.h"
#include "toskel/nam/wavenet_model.h"

#if !defined(__AVX512F__)
#if defined(__FMA__)
#define TOSKEL_NAM_BASELINE_FMA 1
#endif
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c,bmi,bmi2,lzcnt,popcnt,movbe")
#define TOSKEL_NAM_AVX512 1
#include "toskel/nam/wavenet_array_unrolled.h"
#endif
