"""Excitation signals for fitting: band-limited noise at many levels, log sweeps and
plucked tones, up to full scale. Everything comes from one seed."""

import math

import numpy as np

RATE = 48000


def _one_pole_lowpass(x, fc):
    a = math.exp(-2.0 * math.pi * fc / RATE)
    y = np.empty_like(x)
    s = 0.0
    for i, v in enumerate(x.tolist()):
        s = (1.0 - a) * v + a * s
        y[i] = s
    return y


def _band_noise(rng, n):
    """White noise through a random band: a first-order high-pass and a low-pass
    applied twice, so both ends of the spectrum are covered across segments."""
    x = rng.standard_normal(n)
    hi = 10 ** rng.uniform(math.log10(800.0), math.log10(22000.0))
    lo = 10 ** rng.uniform(math.log10(20.0), math.log10(400.0))
    y = _one_pole_lowpass(_one_pole_lowpass(x, hi), hi)
    y = y - _one_pole_lowpass(y, lo)
    return y


def _sweep(rng, n):
    f0, f1 = 20.0, 22000.0
    t = np.arange(n) / RATE
    dur = n / RATE
    k = math.log(f1 / f0)
    return np.sin(2 * math.pi * f0 * dur / k * (np.exp(t / dur * k) - 1.0))


def _pluck(rng, n):
    """A decaying harmonic tone with a sharp attack, like a plucked string."""
    f = 10 ** rng.uniform(math.log10(70.0), math.log10(1400.0))
    t = np.arange(n) / RATE
    y = np.zeros(n)
    for h in range(1, 30):
        if f * h > 20000:
            break
        y += rng.uniform(0.2, 1.0) / h * np.sin(2 * math.pi * f * h * t + rng.uniform(0, 2 * math.pi)) \
            * np.exp(-t * rng.uniform(1.0, 6.0) * (1 + 0.3 * h))
    return y * np.minimum(1.0, t * RATE / 24.0)


def make_signal(seed, seconds):
    rng = np.random.default_rng(seed)
    total = int(seconds * RATE)
    parts = []
    length = 0
    while length < total:
        kind = rng.choice(["noise", "noise", "sweep", "pluck"])
        n = int(rng.uniform(0.3, 1.5) * RATE)
        seg = {"noise": _band_noise, "sweep": _sweep, "pluck": _pluck}[kind](rng, n)
        # Peak level spread in dB from -40 dBFS to just above full scale.
        peak = 10 ** (rng.uniform(-40.0, 1.0) / 20.0)
        seg = seg * (peak / max(1e-12, np.max(np.abs(seg))))
        fade = min(480, n // 4)
        ramp = np.linspace(0.0, 1.0, fade)
        seg[:fade] *= ramp
        seg[-fade:] *= ramp[::-1]
        parts.append(seg)
        gap = int(rng.uniform(0.0, 0.05) * RATE)
        parts.append(np.zeros(gap))
        length += n + gap
    return np.concatenate(parts)[:total]
