"""The reference response the two pedal-stage models are fitted to.

Each stage is a clean buffer: an input coupling high-pass, a soft asymmetric
saturation normalised to unity small-signal gain, an output low-pass, and a pure
delay chosen so that the whole stage's group delay at 1 kHz equals the delay the
signal chain reports for the model. The non-linear part runs at 4x the model rate
so that the harmonics it makes are band-limited before they come back to 48 kHz;
the resampling filters are linear-phase and their delay is taken out, so they only
shape the top octave.

Every step is written out as plain arithmetic (no filter-design helpers) so the
C++ copy used by the tests computes the same numbers.
"""

import math
from dataclasses import dataclass

import numpy as np

MODEL_RATE = 48000.0
OVERSAMPLING = 4

# Resampling filter: Kaiser-windowed sinc at the 4x rate. The half-length of 48 taps
# (12 samples at 48 kHz) keeps the pre-ringing well inside the delay the stages have.
RESAMPLER_HALF_TAPS = 48
RESAMPLER_CUTOFF_HZ = 23000.0
RESAMPLER_BETA = 7.0

# Fractional delay: Kaiser-windowed sinc at 48 kHz, 16 samples either side.
DELAY_HALF_WIDTH = 16
DELAY_BETA = 8.0


@dataclass(frozen=True)
class StageParameters:
    name: str
    target_delay: float      # group delay of the whole stage at 1 kHz, in 48 kHz samples
    highpass_hz: float       # input coupling, first order
    lowpass_hz: float        # output low-pass, second order
    lowpass_q: float
    drive: float             # saturation: tanh(drive * (u + bias)), rescaled to unity slope
    bias: float


STAGES = {
    "BufferedBypass": StageParameters("BufferedBypass", 21.4, 10.0, 28000.0, 0.7071, 0.70, 0.15),
    "DryOut": StageParameters("DryOut", 17.1, 8.0, 31000.0, 0.7071, 0.85, 0.10),
}


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-21 * total:
        term *= (x / (2.0 * k)) ** 2
        total += term
        k += 1
    return total


def kaiser(t, beta):
    """Kaiser window at t in [-1, 1], zero outside."""
    if abs(t) > 1.0:
        return 0.0
    return bessel_i0(beta * math.sqrt(1.0 - t * t)) / bessel_i0(beta)


def sinc(x):
    return 1.0 if x == 0.0 else math.sin(math.pi * x) / (math.pi * x)


def resampler_taps():
    """Linear-phase low-pass at the 4x rate, 2 * half + 1 taps, unity DC gain."""
    rate = MODEL_RATE * OVERSAMPLING
    fc = RESAMPLER_CUTOFF_HZ / rate
    half = RESAMPLER_HALF_TAPS
    taps = np.array([2.0 * fc * sinc(2.0 * fc * (n - half)) * kaiser((n - half) / (half + 1), RESAMPLER_BETA)
                     for n in range(2 * half + 1)])
    return taps / taps.sum()


def fractional_delay_taps(delay):
    """Windowed-sinc delay by `delay` samples (> DELAY_HALF_WIDTH), unity DC gain."""
    length = int(math.ceil(delay + DELAY_HALF_WIDTH)) + 1
    taps = np.array([sinc(n - delay) * kaiser((n - delay) / DELAY_HALF_WIDTH, DELAY_BETA) for n in range(length)])
    return taps / taps.sum()


def highpass_coefficients(fc, rate):
    """First-order bilinear high-pass, prewarped: (b0, b1, a1) for y = b0 x + b1 x1 - a1 y1."""
    k = math.tan(math.pi * fc / rate)
    b0 = 1.0 / (1.0 + k)
    return b0, -b0, (k - 1.0) / (k + 1.0)


def lowpass_coefficients(fc, q, rate):
    """Second-order bilinear low-pass (normalised b0, b1, b2, a1, a2)."""
    w0 = 2.0 * math.pi * fc / rate
    alpha = math.sin(w0) / (2.0 * q)
    c = math.cos(w0)
    a0 = 1.0 + alpha
    return ((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0)


def run_highpass(x, coeffs):
    b0, b1, a1 = coeffs
    y = np.empty_like(x)
    x1 = y1 = 0.0
    for i, v in enumerate(x.tolist()):
        out = b0 * v + b1 * x1 - a1 * y1
        x1, y1 = v, out
        y[i] = out
    return y


def run_lowpass(x, coeffs):
    b0, b1, b2, a1, a2 = coeffs
    y = np.empty_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x.tolist()):
        out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    return y


def saturate(u, drive, bias):
    """Soft, slightly asymmetric saturation: slope 1 and value 0 at u = 0."""
    t0 = math.tanh(drive * bias)
    return (np.tanh(drive * (u + bias)) - t0) / (drive * (1.0 - t0 * t0))


def filter_group_delay(p, freq=1000.0):
    """Group delay (48 kHz samples) of the high-pass and low-pass at `freq`."""
    rate = MODEL_RATE * OVERSAMPLING
    w = 2.0 * math.pi * freq / rate

    def phase(b, a, omega):
        z = np.exp(-1j * omega * np.arange(len(b)))
        return np.angle(np.dot(b, z) / np.dot(a, z))

    hb0, hb1, ha1 = highpass_coefficients(p.highpass_hz, rate)
    lb0, lb1, lb2, la1, la2 = lowpass_coefficients(p.lowpass_hz, p.lowpass_q, rate)
    total = 0.0
    dw = 1e-5
    for b, a in (([hb0, hb1], [1.0, ha1]), ([lb0, lb1, lb2], [1.0, la1, la2])):
        total += -(phase(b, a, w + dw) - phase(b, a, w - dw)) / (2.0 * dw)
    return total / OVERSAMPLING


def pure_delay(p):
    return p.target_delay - filter_group_delay(p)


def process(x, p):
    """Reference output for the 48 kHz signal x (float64), same length."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    rate = MODEL_RATE * OVERSAMPLING
    taps = resampler_taps()
    half = RESAMPLER_HALF_TAPS

    up = np.zeros(n * OVERSAMPLING)
    up[::OVERSAMPLING] = x * OVERSAMPLING
    up = np.convolve(up, taps)[half:half + n * OVERSAMPLING]           # zero-phase

    u = run_highpass(up, highpass_coefficients(p.highpass_hz, rate))
    v = saturate(u, p.drive, p.bias)
    w = run_lowpass(v, lowpass_coefficients(p.lowpass_hz, p.lowpass_q, rate))

    w = np.convolve(w, taps)[half:half + n * OVERSAMPLING]             # zero-phase
    down = w[::OVERSAMPLING]

    return np.convolve(down, fractional_delay_taps(pure_delay(p)))[:n]
