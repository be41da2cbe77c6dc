"""The WaveNet that the two model descriptions configure, in PyTorch, with the
weight order of the C++ runtime (nam/WaveNet.cpp).

The convolutions are unpadded and causal: an input of T samples gives
T - (RECEPTIVE_FIELD - 1) outputs, the last of which belongs to the last input.
"""

import numpy as np
import torch
import torch.nn.functional as F

CHANNELS = 8
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
HEAD_TAPS = 16
SLOPE = 0.01
RECEPTIVE_FIELD = 1 + sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)) + HEAD_TAPS - 1
WEIGHT_COUNT = CHANNELS + sum(CHANNELS * CHANNELS * k + 3 * CHANNELS + CHANNELS * CHANNELS
                              for k in KERNEL_SIZES) + CHANNELS * HEAD_TAPS + 1 + 1

assert RECEPTIVE_FIELD == 6347
assert WEIGHT_COUNT == 12146


class WaveNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        c = CHANNELS
        p = torch.nn.Parameter
        self.rechannel = p(torch.zeros(c))
        self.conv_weight = torch.nn.ParameterList([p(torch.zeros(c, c, k)) for k in KERNEL_SIZES])
        self.conv_bias = torch.nn.ParameterList([p(torch.zeros(c)) for _ in KERNEL_SIZES])
        self.mixin = torch.nn.ParameterList([p(torch.zeros(c)) for _ in KERNEL_SIZES])
        self.layer1x1_weight = torch.nn.ParameterList([p(torch.zeros(c, c)) for _ in KERNEL_SIZES])
        self.layer1x1_bias = torch.nn.ParameterList([p(torch.zeros(c)) for _ in KERNEL_SIZES])
        self.head_weight = p(torch.zeros(c, HEAD_TAPS))
        self.head_bias = p(torch.zeros(1))
        self.head_scale = p(torch.full((1,), 0.01))

    def forward(self, x):
        """x: (batch, T) -> (batch, T - RECEPTIVE_FIELD + 1)."""
        out = F.conv1d(self.head_input(x), self.head_weight[None, :, :], self.head_bias)
        return self.head_scale * out[:, 0, :]

    def head_input(self, x):
        """The sum of every layer's activations: (batch, T) -> (batch, 8, T - layers' history)."""
        cond = x[:, None, :]
        h = self.rechannel[None, :, None] * cond
        acc = None
        for i, d in enumerate(DILATIONS):
            z = F.conv1d(h, self.conv_weight[i], self.conv_bias[i], dilation=d)
            n = z.shape[-1]
            z = z + self.mixin[i][None, :, None] * cond[:, :, -n:]
            a = F.leaky_relu(z, SLOPE)
            acc = a if acc is None else acc[:, :, -n:] + a
            h = h[:, :, -n:] + F.conv1d(a, self.layer1x1_weight[i][:, :, None], self.layer1x1_bias[i])
        return acc

    def ordered_tensors(self):
        """Every parameter in the order of the weight stream."""
        yield self.rechannel
        for i in range(len(DILATIONS)):
            yield self.conv_weight[i]          # output channel, input channel, tap
            yield self.conv_bias[i]
            yield self.mixin[i]
            yield self.layer1x1_weight[i]      # output channel, input channel
            yield self.layer1x1_bias[i]
        yield self.head_weight                 # input channel, tap
        yield self.head_bias
        yield self.head_scale

    def export_weights(self):
        flat = np.concatenate([t.detach().cpu().numpy().astype(np.float64).ravel() for t in self.ordered_tensors()])
        assert flat.size == WEIGHT_COUNT
        return flat.astype(np.float32)

    def import_weights(self, values):
        values = np.asarray(values, dtype=np.float32)
        assert values.size == WEIGHT_COUNT
        pos = 0
        with torch.no_grad():
            for t in self.ordered_tensors():
                n = t.numel()
                t.copy_(torch.from_numpy(values[pos:pos + n].copy()).view_as(t))
                pos += n


def write_weights(path, values):
    """Raw little-endian IEEE single precision, WEIGHT_COUNT values."""
    np.asarray(values, dtype='<f4').tofile(path)


def read_weights(path):
    values = np.fromfile(path, dtype='<f4')
    assert values.size == WEIGHT_COUNT
    return values
