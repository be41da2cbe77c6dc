/*
 * Provides the WaveNet's inner loops at three instruction-set levels and chooses among them at run
 * time. Each level defines an Ops struct with the same vector operations over one 8-channel frame.
 * It then includes the shared loop body, which compiles against that Ops and yields the runLayer
 * and runHead stored in the level's KernelSet. kernelsFor hands out a level's set only when this
 * build and this CPU can run it, and bestLevel asks for levels from fastest to slowest.
 */
#include "nam/WaveNetKernels.h"

#if defined(__x86_64__) || defined(_M_X64)
 // The SSE2 and AVX2 sets are compiled only for x86-64; other builds have the scalar set alone.
 #define NAM_X86_64 1
 #include <immintrin.h>
 #if defined(_MSC_VER) && ! defined(__clang__)
  #include <intrin.h>
 #endif
#else
 #define NAM_X86_64 0
#endif

namespace nam
{
namespace kernels
{

//==============================================================================
namespace scalar
{
// The portable set uses plain loops over 8 floats, runs on any CPU and is the fallback when no
// vector level is available.
struct Ops
{
    struct V
    {
        float v[channels];
    };
    static constexpr int group = 4;

    static V zero() { return set1 (0.0f); }
    static V set1 (float x)
    {
        V r;
        for (auto& e : r.v)
            e = x;
        return r;
    }
    static V load (const float* p)
    {
        V r;
        for (int c = 0; c < channels; ++c)
            r.v[c] = p[c];
        return r;
    }
    static void store (float* p, const V& a)
    {
        for (int c = 0; c < channels; ++c)
            p[c] = a.v[c];
    }
    // madd(a, b, c) computes a * b + c for each channel.
    static V madd (const V& a, const V& b, const V& c)
    {
        V r;
        for (int k = 0; k < channels; ++k)
            r.v[k] = a.v[k] * b.v[k] + c.v[k];
        return r;
    }
    static V add (const V& a, const V& b)
    {
        V r;
        for (int k = 0; k < channels; ++k)
            r.v[k] = a.v[k] + b.v[k];
        return r;
    }
    // Values at or below zero are multiplied by slope, so zero stays zero.
    static V leaky (const V& z, const V& slope)
    {
        V r;
        for (int k = 0; k < channels; ++k)
            r.v[k] = z.v[k] > 0.0f ? z.v[k] : z.v[k] * slope.v[k];
        return r;
    }
    static float sum (const V& a)
    {
        float s = 0.0f;
        for (float e : a.v)
            s += e;
        return s;
    }
};

#include "nam/WaveNetKernelBody.inl"

const KernelSet set { Level::Scalar, runLayer, runHead };
} // namespace scalar

#if NAM_X86_64
//==============================================================================
// SSE2 is part of every x86-64 CPU: two 128-bit halves per frame, no fused multiply-add.
namespace sse2
{
struct Ops
{
    struct V
    {
        __m128 lo, hi;
    };
    // Four time steps keep 8 accumulators plus a weight column inside the 16 registers.
    static constexpr int group = 4;

    static V zero() { return { _mm_setzero_ps(), _mm_setzero_ps() }; }
    static V set1 (float x)
    {
        const __m128 v = _mm_set1_ps (x);
        return { v, v };
    }
    static V load (const float* p) { return { _mm_loadu_ps (p), _mm_loadu_ps (p + 4) }; }
    static void store (float* p, const V& a)
    {
        _mm_storeu_ps (p, a.lo);
        _mm_storeu_ps (p + 4, a.hi);
    }
    static V madd (const V& a, const V& b, const V& c)
    {
        return { _mm_add_ps (_mm_mul_ps (a.lo, b.lo), c.lo), _mm_add_ps (_mm_mul_ps (a.hi, b.hi), c.hi) };
    }
    static V add (const V& a, const V& b) { return { _mm_add_ps (a.lo, b.lo), _mm_add_ps (a.hi, b.hi) }; }
    // SSE2 has no blend instruction, so the compare mask keeps z where z > 0 and z * slope
    // elsewhere. NaN compares false and takes the scaled branch.
    static __m128 leakyHalf (__m128 z, __m128 slope)
    {
        const __m128 positive = _mm_cmpgt_ps (z, _mm_setzero_ps());
        return _mm_or_ps (_mm_and_ps (positive, z), _mm_andnot_ps (positive, _mm_mul_ps (z, slope)));
    }
    static V leaky (const V& z, const V& slope) { return { leakyHalf (z.lo, slope.lo), leakyHalf (z.hi, slope.hi) }; }
    // Adds the two halves into four lanes, folds the upper pair onto the lower, then adds lane 1
    // into lane 0. Lanes 1, 2, 3, 4 become 4, 6, 6, 8, and lane 0 ends at 10.
    static float sum (const V& a)
    {
        __m128 s = _mm_add_ps (a.lo, a.hi);
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 0x55));
        return _mm_cvtss_f32 (s);
    }
};

#include "nam/WaveNetKernelBody.inl"

const KernelSet set { Level::Sse2, runLayer, runHead };
} // namespace sse2

//==============================================================================
// AVX2 with FMA: one 256-bit register per frame. Compiled for that target here only and
// called only after the CPU has been asked, so the build still runs on any x86-64.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC push_options
 #pragma GCC target("avx2,fma")
#elif defined(__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#endif

namespace avx2
{
struct Ops
{
    using V = __m256;
    // Eight time steps: eight independent accumulators cover the FMA latency.
    static constexpr int group = 8;

    static V zero() { return _mm256_setzero_ps(); }
    static V set1 (float x) { return _mm256_set1_ps (x); }
    static V load (const float* p) { return _mm256_loadu_ps (p); }
    static void store (float* p, V a) { _mm256_storeu_ps (p, a); }
    static V madd (V a, V b, V c) { return _mm256_fmadd_ps (a, b, c); }
    static V add (V a, V b) { return _mm256_add_ps (a, b); }
    // blendv takes its second operand where the mask is set, so positive values keep z and the
    // rest take z * slope. The ordered compare is false for NaN.
    static V leaky (V z, V slope)
    {
        const V positive = _mm256_cmp_ps (z, _mm256_setzero_ps(), _CMP_GT_OQ);
        return _mm256_blendv_ps (_mm256_mul_ps (z, slope), z, positive);
    }
    static float sum (V a)
    {
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (a), _mm256_extractf128_ps (a, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 0x55));
        return _mm_cvtss_f32 (s);
    }
};

#include "nam/WaveNetKernelBody.inl"

const KernelSet set { Level::Avx2Fma, runLayer, runHead };
} // namespace avx2

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC pop_options
#elif defined(__clang__)
 #pragma clang attribute pop
#endif

// The MSVC path checks each condition itself: the highest leaf must reach 7, the FMA, AVX and
// OSXSAVE flags must be set, the OS must enable YMM state, and leaf 7 must report AVX2. Other
// compilers ask their builtins.
static bool cpuHasAvx2Fma() noexcept
{
 #if defined(_MSC_VER) && ! defined(__clang__)
    int info[4] {};
    __cpuid (info, 0);
    if (info[0] < 7)
        return false;
    __cpuid (info, 1);
    const bool fma = (info[2] & (1 << 12)) != 0;
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    const bool avx = (info[2] & (1 << 28)) != 0;
    if (! (fma && osxsave && avx))
        return false;
    // The OS must save the YMM registers across context switches.
    if ((_xgetbv (0) & 0x6) != 0x6)
        return false;
    __cpuidex (info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
 #else
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
 #endif
}
#endif // NAM_X86_64

//==============================================================================
const KernelSet* kernelsFor (Level level) noexcept
{
    switch (level)
    {
        case Level::Scalar:
            return &scalar::set;
#if NAM_X86_64
        case Level::Sse2:
            return &sse2::set;
        case Level::Avx2Fma:
        {
            // The CPU is asked once, on the first request; the static's initialization is
            // thread-safe, and later calls reuse the answer.
            static const bool available = cpuHasAvx2Fma();
            return available ? &avx2::set : nullptr;
        }
#else
        // Without x86-64, every level other than Scalar is unavailable.
        default:
            return nullptr;
#endif
    }
    return nullptr;
}

// Tries levels from fastest down; the scalar set needs no check, so it is the final answer.
Level bestLevel() noexcept
{
    if (kernelsFor (Level::Avx2Fma) != nullptr)
        return Level::Avx2Fma;
    if (kernelsFor (Level::Sse2) != nullptr)
        return Level::Sse2;
    return Level::Scalar;
}

} // namespace kernels
} // namespace nam
