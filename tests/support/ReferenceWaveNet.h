/*
 * A plain reference WaveNet with eight channels. The constructor reads a flat weight vector in a
 * fixed order, and run evaluates the whole signal at once, one sample and one weight at a time.
 * The input is spread over the channels, then each layer adds a dilated causal convolution, a
 * per-layer copy of the raw input and a leaky activation. The activation feeds a head accumulator
 * and, through a channel mixer, the residual signal for the next layer. A causal FIR over the
 * accumulated activations, then bias and scale, gives the output.
 */
#pragma once

// A deliberately plain WaveNet: double precision, one sample and one weight at a time,
// whole signal in memory, reading the weight stream in the documented order on its own.
// The optimised runtime must agree with it to float rounding.

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorveltest
{

class ReferenceWaveNet
{
public:
    ReferenceWaveNet (std::vector<int> kernelSizesIn, std::vector<int> dilationsIn, double slopeIn, int headTapsIn,
                      bool hasHeadBias, const std::vector<float>& weights)
        : kernelSizes (std::move (kernelSizesIn)), dilations (std::move (dilationsIn)), slope (slopeIn),
          headTaps (headTapsIn)
    {
        // The constructor throws if the vector runs out early or has entries left over, so a
        // layout mismatch cannot pass silently. dilations needs an entry for each kernel size.
        std::size_t pos = 0;
        auto take = [&]() -> double {
            if (pos >= weights.size())
                throw std::invalid_argument ("too few weights");
            return (double) weights[pos++];
        };
        for (int c = 0; c < C; ++c)
            rechannel[c] = take();
        layers.resize (kernelSizes.size());
        // Each layer reads C*C*k conv taps, then C biases, C input mixes, C*C mixer weights and C
        // mixer biases. For k = 3 that is 192 + 8 + 8 + 64 + 8 = 280 weights.
        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            auto& L = layers[l];
            const int k = kernelSizes[l];
            L.conv.assign ((std::size_t) (C * C * k), 0.0);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int t = 0; t < k; ++t)
                        L.conv[(std::size_t) ((o * C + i) * k + t)] = take();
            for (int o = 0; o < C; ++o)
                L.bias[o] = take();
            for (int o = 0; o < C; ++o)
                L.mix[o] = take();
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    L.mixer[o][i] = take();
            for (int o = 0; o < C; ++o)
                L.mixerBias[o] = take();
        }
        headWeights.assign ((std::size_t) (C * headTaps), 0.0);
        for (int c = 0; c < C; ++c)
            for (int t = 0; t < headTaps; ++t)
                headWeights[(std::size_t) (c * headTaps + t)] = take();
        // The head bias is read only when the layout has one; otherwise it is zero, and the scale
        // always follows.
        headBias = hasHeadBias ? take() : 0.0;
        headScale = take();
        if (pos != weights.size())
            throw std::invalid_argument ("too many weights");
    }

    /** Output for x, with every internal signal zero before the first sample. */
    std::vector<double> run (const std::vector<double>& x) const
    {
        const int n = (int) x.size();
        using Signal = std::vector<std::vector<double>>;
        Signal h (C, std::vector<double> ((std::size_t) n));
        Signal acc (C, std::vector<double> ((std::size_t) n, 0.0));
        for (int c = 0; c < C; ++c)
            for (int t = 0; t < n; ++t)
                h[(std::size_t) c][(std::size_t) t] = rechannel[c] * x[(std::size_t) t];

        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            const auto& L = layers[l];
            const int k = kernelSizes[l], d = dilations[l];
            // next starts as a copy of h, so each layer adds its mixed output to the signal it
            // received rather than replacing it.
            Signal next = h;
            for (int t = 0; t < n; ++t)
            {
                double a[C];
                for (int o = 0; o < C; ++o)
                {
                    // Every layer sees the raw input x through mix, not only the previous layer's
                    // output.
                    double z = L.bias[o] + L.mix[o] * x[(std::size_t) t];
                    for (int i = 0; i < C; ++i)
                        for (int tap = 0; tap < k; ++tap)
                        {
                            // Tap k-1 reads the current sample and tap 0 reads (k-1)*d samples
                            // back. Samples before the start count as zero.
                            const int src = t - (k - 1 - tap) * d;
                            if (src >= 0)
                                z += L.conv[(std::size_t) ((o * C + i) * k + tap)] * h[(std::size_t) i][(std::size_t) src];
                        }
                    // A leaky rectifier with a negative-side slope. The activation is summed into
                    // acc from every layer for the head.
                    a[o] = z > 0.0 ? z : slope * z;
                    acc[(std::size_t) o][(std::size_t) t] += a[o];
                }
                for (int o = 0; o < C; ++o)
                {
                    double m = L.mixerBias[o];
                    for (int i = 0; i < C; ++i)
                        m += L.mixer[o][i] * a[i];
                    next[(std::size_t) o][(std::size_t) t] += m;
                }
            }
            h.swap (next);
        }

        std::vector<double> y ((std::size_t) n);
        for (int t = 0; t < n; ++t)
        {
            double s = headBias;
            for (int c = 0; c < C; ++c)
                for (int tap = 0; tap < headTaps; ++tap)
                {
                    // The head is causal over the accumulated activations, with its last tap on
                    // the current sample.
                    const int src = t - (headTaps - 1 - tap);
                    if (src >= 0)
                        s += headWeights[(std::size_t) (c * headTaps + tap)] * acc[(std::size_t) c][(std::size_t) src];
                }
            y[(std::size_t) t] = headScale * s;
        }
        return y;
    }

private:
    static constexpr int C = 8;
    struct Layer
    {
        std::vector<double> conv;
        // Only conv varies in size with the layer's kernel; the other per-channel weights are
        // fixed at C.
        double bias[C] {}, mix[C] {}, mixer[C][C] {}, mixerBias[C] {};
    };
    std::vector<int> kernelSizes, dilations;
    double slope;
    int headTaps;
    double rechannel[C] {};
    std::vector<Layer> layers;
    std::vector<double> headWeights;
    double headBias = 0.0, headScale = 1.0;
};

} // namespace quorveltest
