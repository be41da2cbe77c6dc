// The WaveNet inner loops, written once over a small vector interface `Ops` and included
// by WaveNetKernels.cpp once per instruction-set level. Ops provides:
//   V, group (time steps computed together), zero(), load(p), store(p, v), set1(x),
//   madd(a, b, c) = a * b + c, add(a, b), leaky(z, slope), sum(v).
// Computing `group` time steps together lets one load of a weight column feed several
// independent accumulators, which keeps the multiply units busy instead of waiting on
// one long dependency chain.

template <int G>
static inline void layerFrames (const LayerParams& p, const LayerIO& io, int t,
                                typename Ops::V bias, typename Ops::V mix, typename Ops::V slope)
{
    using V = typename Ops::V;
    V z[G];
    for (int i = 0; i < G; ++i)
        z[i] = Ops::madd (mix, Ops::set1 (io.condition[t + i]), bias);

    for (int tap = 0; tap < p.kernelSize; ++tap)
    {
        const float* src = io.input + (t - p.tapLags[tap]) * channels;
        const float* w = p.conv + tap * channels * channels;
        for (int j = 0; j < channels; ++j)
        {
            const V column = Ops::load (w + j * channels);
            for (int i = 0; i < G; ++i)
                z[i] = Ops::madd (column, Ops::set1 (src[i * channels + j]), z[i]);
        }
    }

    alignas (32) float a[G * channels];
    for (int i = 0; i < G; ++i)
    {
        const V activation = Ops::leaky (z[i], slope);
        Ops::store (a + i * channels, activation);
        float* head = io.headInput + (t + i) * channels;
        Ops::store (head, io.firstLayer ? activation : Ops::add (Ops::load (head), activation));
    }

    if (io.output == nullptr)
        return;

    const V mixerBias = Ops::load (p.mixerBias);
    V out[G];
    for (int i = 0; i < G; ++i)
        out[i] = Ops::add (Ops::load (io.input + (t + i) * channels), mixerBias);
    for (int j = 0; j < channels; ++j)
    {
        const V column = Ops::load (p.mixer + j * channels);
        for (int i = 0; i < G; ++i)
            out[i] = Ops::madd (column, Ops::set1 (a[i * channels + j]), out[i]);
    }
    for (int i = 0; i < G; ++i)
        Ops::store (io.output + (t + i) * channels, out[i]);
}

static void runLayer (const LayerParams& p, const LayerIO& io, int numFrames)
{
    const auto bias = Ops::load (p.bias);
    const auto mix = Ops::load (p.mix);
    const auto slope = Ops::set1 (p.slope);
    int t = 0;
    for (; t + Ops::group <= numFrames; t += Ops::group)
        layerFrames<Ops::group> (p, io, t, bias, mix, slope);
    for (; t < numFrames; ++t)
        layerFrames<1> (p, io, t, bias, mix, slope);
}

template <int G>
static inline void headFrames (const HeadParams& h, const float* in, float* out, int t)
{
    using V = typename Ops::V;
    V s[G];
    for (int i = 0; i < G; ++i)
        s[i] = Ops::zero();
    const float* first = in + (t - (h.taps - 1)) * channels;
    for (int tap = 0; tap < h.taps; ++tap)
    {
        const V w = Ops::load (h.weights + tap * channels);
        for (int i = 0; i < G; ++i)
            s[i] = Ops::madd (w, Ops::load (first + (tap + i) * channels), s[i]);
    }
    for (int i = 0; i < G; ++i)
        out[t + i] = h.scale * (h.bias + Ops::sum (s[i]));
}

static void runHead (const HeadParams& h, const float* in, float* out, int numFrames)
{
    int t = 0;
    for (; t + 4 <= numFrames; t += 4)
        headFrames<4> (h, in, out, t);
    for (; t < numFrames; ++t)
        headFrames<1> (h, in, out, t);
}
