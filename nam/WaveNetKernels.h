#pragma once

namespace nam
{
namespace kernels
{

/** The inner loops of the WaveNet, one set per instruction-set level. The network works
    on frames of 8 channels stored contiguously (8 floats per time step), so one frame
    is one 256-bit vector or two 128-bit ones. */
constexpr int channels = 8;

struct LayerParams
{
    const float* conv = nullptr;      // kernelSize x 64: tap, input channel, then 8 output channels
    const int* tapLags = nullptr;     // per tap: how many frames back it reads
    int kernelSize = 0;
    const float* bias = nullptr;      // 8
    const float* mix = nullptr;       // 8: the condition's weight per channel
    float slope = 0.01f;              // LeakyReLU slope below zero
    const float* mixer = nullptr;     // 1x1 back into the residual: 64, input channel then 8 outputs
    const float* mixerBias = nullptr; // 8
};

struct LayerIO
{
    const float* input = nullptr;     // the block's first input frame; the layer's history lies before it
    float* output = nullptr;          // the next layer's first input frame, or null for the last layer
    const float* condition = nullptr; // one sample per frame
    float* headInput = nullptr;       // per frame, the sum of every layer's activations so far
    bool firstLayer = false;          // the first layer overwrites headInput instead of adding to it
};

struct HeadParams
{
    const float* weights = nullptr;   // taps x 8: tap, then channel
    int taps = 0;
    float bias = 0.0f;
    float scale = 1.0f;
};

enum class Level
{
    Scalar,  // portable C++
    Sse2,    // the x86-64 baseline
    Avx2Fma, // chosen at run time when the CPU has it
};

struct KernelSet
{
    Level level;
    void (*layer) (const LayerParams&, const LayerIO&, int numFrames);
    // headInput points at the block's first frame, with taps - 1 frames of history before it.
    void (*head) (const HeadParams&, const float* headInput, float* output, int numFrames);
};

/** The kernels of a level, or null when this build or this CPU can't run them. */
const KernelSet* kernelsFor (Level level) noexcept;

/** The fastest level this CPU runs. */
Level bestLevel() noexcept;

} // namespace kernels
} // namespace nam
