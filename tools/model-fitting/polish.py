#!/usr/bin/python3
"""Refit the head of a fitted model by weighted least squares.

The head is linear in the summed activations it reads, so once the layers are trained its
129 weights (16 taps x 8 channels and the bias) have one best value for the training data.
This solves for it directly, weighting each second of audio by its own energy (down to the
same floor as the training loss).

The solve is constrained so that the model's small-signal response (tones at 950, 1000 and
1050 Hz, -30 dBFS) equals the reference's in gain and phase. That pins the model's group
delay at 1 kHz to the reference's, which is the latency the signal chain reports for the
model: the error measure alone doesn't care about a tenth of a sample there (a phase error
of about 1e-3 rad).

    /usr/bin/python3 tools/model-fitting/polish.py BufferedBypass [--source out/....npy] [--write]

--write puts the polished weights in resources/models/<name>.weights.
"""

import argparse
import os
import sys

import numpy as np
import torch

import fit
import reference
import signals
import wavenet


PIN_FREQUENCIES = (950.0, 1000.0, 1050.0)
PIN_AMPLITUDE = 0.03           # -30 dBFS: the small-signal response
PIN_WINDOW = (9600, 19200)     # settled, and whole cycles of every pin frequency


def projections(signal_rows, freq):
    """Sine and cosine components of each column over the pin window."""
    start, length = PIN_WINDOW
    n = np.arange(start, start + length)
    w = 2 * np.pi * freq * n / signals.RATE
    block = signal_rows[start:start + length]
    return 2.0 / length * (np.sin(w) @ block), 2.0 / length * (np.cos(w) @ block)


def head_features(model, x, chunk=48000):
    """Rows of the head's inputs (8 channels x 16 taps, then 1 for the bias) for every
    sample of x, silence before it; yields (start, rows) per chunk."""
    padded = np.concatenate([np.zeros(fit.CONTEXT), x])
    taps = wavenet.HEAD_TAPS
    with torch.no_grad():
        for start in range(0, len(x), chunk):
            seg = torch.from_numpy(padded[start:start + chunk + fit.CONTEXT]).float()[None]
            acc = model.head_input(seg)[0].double()              # (8, n + taps - 1)
            n = acc.shape[1] - (taps - 1)
            cols = acc.unfold(1, taps, 1)                         # (8, n, taps)
            rows = cols.permute(1, 0, 2).reshape(n, -1)           # channel-major, then tap
            yield start, torch.cat([rows, torch.ones(n, 1, dtype=torch.float64)], dim=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("name", choices=sorted(reference.STAGES))
    ap.add_argument("--source", default="", help="weights to polish (default out/<name>-best.npy)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--write", action="store_true", help="write resources/models/<name>.weights")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)

    stage = reference.STAGES[args.name]
    source = args.source or os.path.join(fit.HERE, "out", f"{args.name}-best.npy")
    model = wavenet.WaveNet()
    model.import_weights(np.load(source) if source.endswith(".npy") else wavenet.read_weights(source))

    train_x = signals.make_signal(fit.TRAIN_SEED[args.name], 40.0)
    train_y = reference.process(train_x, stage)
    val_x = signals.make_signal(fit.VALIDATION_SEED[args.name], 10.0)
    val_y = reference.process(val_x, stage)

    def validate():
        pred = fit.batched_forward(model, val_x)
        n = len(val_y) // signals.RATE * signals.RATE
        err = ((pred[:n] - val_y[:n]) ** 2).reshape(-1, signals.RATE).sum(axis=1)
        energy = (val_y[:n] ** 2).reshape(-1, signals.RATE).sum(axis=1) + fit.ENERGY_FLOOR * signals.RATE
        return float(np.mean(err / energy))

    before = validate()
    size = wavenet.CHANNELS * wavenet.HEAD_TAPS + 1
    gram = torch.zeros(size, size, dtype=torch.float64)
    rhs = torch.zeros(size, dtype=torch.float64)
    for start, rows in head_features(model, train_x):
        y = torch.from_numpy(train_y[start:start + rows.shape[0]])
        weight = 1.0 / (float(torch.sum(y ** 2)) + fit.ENERGY_FLOOR * rows.shape[0])
        gram += weight * rows.T @ rows
        rhs += weight * rows.T @ y
    ridge = 1e-9 * float(torch.trace(gram)) / size

    # Equality constraints: the head's output for each pin tone has the reference's sine
    # and cosine components.
    constraint_rows, constraint_values = [], []
    total = PIN_WINDOW[0] + PIN_WINDOW[1]
    for f in PIN_FREQUENCIES:
        x = PIN_AMPLITUDE * np.sin(2 * np.pi * f * np.arange(total) / signals.RATE)
        rows = np.concatenate([r.numpy() for _, r in head_features(model, x, chunk=total)])
        s_rows, c_rows = projections(rows, f)
        s_ref, c_ref = projections(reference.process(x, stage)[:, None], f)
        constraint_rows += [s_rows, c_rows]
        constraint_values += [s_ref[0], c_ref[0]]
    a = np.array(constraint_rows).reshape(len(constraint_rows), size)
    k = len(constraint_values)
    kkt = np.zeros((size + k, size + k))
    kkt[:size, :size] = gram.numpy() + ridge * np.eye(size)
    kkt[:size, size:] = a.T
    kkt[size:, :size] = a
    solution = torch.from_numpy(np.linalg.solve(kkt, np.concatenate([rhs.numpy(), constraint_values]))[:size])

    scale = float(model.head_scale)
    with torch.no_grad():
        model.head_weight.copy_((solution[:-1] / scale).reshape(wavenet.CHANNELS, wavenet.HEAD_TAPS).float())
        model.head_bias.fill_(float(solution[-1]) / scale)
    after = validate()
    print(f"{args.name}: validation ESR {before:.3e} -> {after:.3e}")
    out = os.path.join(fit.HERE, "out", f"{args.name}-polished.npy")
    np.save(out, model.export_weights())
    print(f"saved: {out}")
    if args.write:
        path = os.path.join(fit.ROOT, "resources", "models", f"{args.name}.weights")
        wavenet.write_weights(path, model.export_weights())
        print(f"written: {path}")


if __name__ == "__main__":
    sys.exit(main())
