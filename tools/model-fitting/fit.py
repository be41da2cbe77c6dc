#!/usr/bin/python3
"""Fit one pedal-stage model to its reference response and write its weights.

    /usr/bin/python3 fit.py BufferedBypass --steps 6000 --threads 3

Writes resources/models/<name>.weights (the best validation checkpoint, in the
runtime's weight order) and keeps the PyTorch state in tools/model-fitting/out/.
"""

import argparse
import math
import os
import sys
import time

import numpy as np
import torch

import reference
import signals
import wavenet

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

TRAIN_SEED = {"BufferedBypass": 1101, "DryOut": 2202}
VALIDATION_SEED = {"BufferedBypass": 1102, "DryOut": 2203}
INIT_SEED = {"BufferedBypass": 11, "DryOut": 22}
CONTEXT = wavenet.RECEPTIVE_FIELD - 1


# Signals quieter than this RMS level are scored as if they were this loud, so that a
# nearly silent segment can't dominate the loss with a tiny absolute error.
ENERGY_FLOOR = 10 ** (-45 / 10)   # -45 dBFS RMS, per sample


def segment_esr(pred, target):
    """ESR of each segment against its own energy, averaged: a quiet passage counts as much
    as a loud one (down to the floor), so the small-signal response and any offset on
    silence are fitted as carefully as the saturation."""
    energy = torch.sum(target ** 2, dim=1) + ENERGY_FLOOR * target.shape[1]
    return torch.mean(torch.sum((pred - target) ** 2, dim=1) / energy)


def analytic_start(model, stage, rng):
    """Start from a network that is already the reference's small-signal response
    over a window around its delay: one channel carries x, one layer copies a
    delayed x into a +x / -x pair whose LeakyReLUs sum back to x, and the head
    holds 16 taps of the impulse response. Everything else is small and random."""
    with torch.no_grad():
        for t in model.ordered_tensors():
            t.copy_(torch.from_numpy(rng.normal(0.0, 1e-3, t.shape)).float())
        model.head_scale.fill_(0.01)
        model.rechannel[0] = 1.0

        imp = np.zeros(8192)
        imp[0] = 1e-6
        ir = reference.process(imp, stage) / 1e-6

        # Pick the layer and tap whose lag puts the 16 head taps around the delay.
        centre = stage.target_delay
        best = None
        for layer, (k, d) in enumerate(zip(wavenet.KERNEL_SIZES, wavenet.DILATIONS)):
            if layer > 6:
                break
            for tap in range(k):
                lag = (k - 1 - tap) * d
                err = abs(lag + 7.5 - centre)
                if best is None or err < best[0]:
                    best = (err, layer, tap, lag)
        _, layer, tap, lag = best
        w = model.conv_weight[layer]
        w[1, 0, tap] = 1.0
        w[2, 0, tap] = -1.0
        gain = 1.0 / ((1.0 + wavenet.SLOPE) * float(model.head_scale))
        for t in range(wavenet.HEAD_TAPS):
            c = ir[lag + wavenet.HEAD_TAPS - 1 - t] * gain
            model.head_weight[1, t] = c
            model.head_weight[2, t] = -c
        return layer, tap, lag


def batched_forward(model, x, chunk=65536):
    """Model output for the whole signal x (numpy), silence before it."""
    padded = np.concatenate([np.zeros(CONTEXT), x])
    out = []
    with torch.no_grad():
        for start in range(0, len(x), chunk):
            seg = padded[start:start + chunk + CONTEXT]
            out.append(model(torch.from_numpy(seg).float()[None])[0].numpy())
    return np.concatenate(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("name", choices=sorted(reference.STAGES))
    ap.add_argument("--steps", type=int, default=6000)
    # One thread per fit: on a shared, busy machine PyTorch's worker threads spend more time
    # waiting for each other than computing (measured: 30 s per step with 3 threads, 1.5 s
    # with 1, under a load of 20 on 8 cores).
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--length", type=int, default=16384)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--train-seconds", type=float, default=40.0)
    ap.add_argument("--validation-seconds", type=float, default=10.0)
    ap.add_argument("--check-every", type=int, default=100)
    ap.add_argument("--max-minutes", type=float, default=0.0,
                    help="finish within this much time: the learning rate then decays by whichever of "
                         "steps or time is further along, and training stops when time is up "
                         "(0 = no limit; only then is a run exactly reproducible)")
    ap.add_argument("--loss", choices=["segment", "batch"], default="segment",
                    help="segment: mean of per-segment ESR (default); batch: one ESR over the batch")
    ap.add_argument("--weights-out", default="",
                    help="where to write the best weights (default resources/models/<name>.weights)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)
    stage = reference.STAGES[args.name]
    t0 = time.time()

    def log(msg):
        print(f"[{time.time() - t0:7.1f}s] {msg}", flush=True)

    train_x = signals.make_signal(TRAIN_SEED[args.name], args.train_seconds)
    train_y = reference.process(train_x, stage)
    val_x = signals.make_signal(VALIDATION_SEED[args.name], args.validation_seconds)
    val_y = reference.process(val_x, stage)
    log(f"data ready: {len(train_x)} train, {len(val_x)} validation samples")

    torch.manual_seed(INIT_SEED[args.name])
    rng = np.random.default_rng(INIT_SEED[args.name])
    model = wavenet.WaveNet()
    layer, tap, lag = analytic_start(model, stage, rng)
    log(f"analytic start through layer {layer} tap {tap} (lag {lag})")

    padded_x = torch.from_numpy(np.concatenate([np.zeros(CONTEXT), train_x])).float()
    target = torch.from_numpy(train_y).float()
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)

    def progress(step):
        p = step / args.steps
        if args.max_minutes > 0:
            p = max(p, (time.time() - t0) / (args.max_minutes * 60))
        return min(1.0, p)
    batch_rng = np.random.default_rng(TRAIN_SEED[args.name] + 7)

    out_dir = os.path.join(HERE, "out")
    os.makedirs(out_dir, exist_ok=True)
    weights_path = args.weights_out or os.path.join(ROOT, "resources", "models", f"{args.name}.weights")
    tag = "" if args.loss == "segment" else "-" + args.loss

    def validate():
        """Mean ESR over 1-second pieces of the validation signal (each piece against its
        own energy, like the training loss)."""
        pred = batched_forward(model, val_x)
        n = len(val_y) // signals.RATE * signals.RATE
        err = ((pred[:n] - val_y[:n]) ** 2).reshape(-1, signals.RATE).sum(axis=1)
        energy = (val_y[:n] ** 2).reshape(-1, signals.RATE).sum(axis=1) + ENERGY_FLOOR * signals.RATE
        return float(np.mean(err / energy))

    best = validate()
    log(f"start validation ESR {best:.3e}")
    np.save(os.path.join(out_dir, f"{args.name}{tag}-best.npy"), model.export_weights())

    running = 0.0
    for step in range(1, args.steps + 1):
        starts = batch_rng.integers(0, len(train_x) - args.length, args.batch)
        xb = torch.stack([padded_x[s:s + args.length + CONTEXT] for s in starts])
        yb = torch.stack([target[s:s + args.length] for s in starts])
        opt.zero_grad()
        for group in opt.param_groups:
            group["lr"] = args.lr * 0.1 ** progress(step - 1)
        pred = model(xb)
        loss = segment_esr(pred, yb) if args.loss == "segment" else torch.sum((pred - yb) ** 2) / torch.sum(yb ** 2)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        running += float(loss)
        if step % args.check_every == 0 or step == args.steps:
            v = validate()
            note = ""
            if v < best:
                best = v
                w = model.export_weights()
                np.save(os.path.join(out_dir, f"{args.name}{tag}-best.npy"), w)
                wavenet.write_weights(weights_path, w)
                note = " (written)"
            log(f"step {step} train ESR {running / args.check_every:.3e} validation ESR {v:.3e}"
                f" best {best:.3e} lr {opt.param_groups[0]['lr']:.2e}{note}")
            running = 0.0
            if progress(step) >= 1.0 and step < args.steps:
                log("time limit reached")
                break
    log(f"done, best validation ESR {best:.3e}")


if __name__ == "__main__":
    sys.exit(main())
