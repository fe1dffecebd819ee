#!/usr/bin/python3
"""The voice-effect engine's pitch shifter written again from its description,
in plain NumPy and double precision, as a reference for the engine's output
level: weighted overlap-add with a periodic Hann window (N = 2048, overlap 4,
the frame's halves swapped before the unitary FFT, the sum divided by the
WOLA gain 1.5), and per frame the phase vocoder that moves each bin's
amplitude and true frequency to the bin nearest its frequency times the
scaling factor and integrates the scaled frequencies into the output phases.

    pitch_reference.py SEMITONES FREQUENCY...

prints, for each frequency, "FREQUENCY LEVEL": the level in dB, relative to
the input, of a pure tone (amplitude 0.5, 2 s at 44.1 kHz) shifted by
SEMITONES, measured over its steady middle second.
"""

import math
import sys

import numpy as np

SAMPLE_RATE = 44100
N = 2048
OVERLAP = 4
HOP = N // OVERLAP
BINS = N // 2 + 1
TWO_PI = 6.2831855
INVERSE_TWO_PI = 0.15915494


def round_half_away(values):
    return np.sign(values) * np.floor(np.abs(values) + 0.5)


def scaling_factor(semitones):
    factor = float(np.float32(np.exp2(np.float32(semitones) * np.float32(0.083333336))))
    return max(factor, 1.0 / BINS + 1.1920929e-7)


class PitchShifter:
    """One channel's phase memory and the per-frame steps."""

    def __init__(self, semitones):
        self.s = scaling_factor(semitones)
        self.bin_width = SAMPLE_RATE / N
        self.expected = TWO_PI / OVERLAP
        self.to_frequency = SAMPLE_RATE / N * OVERLAP * INVERSE_TWO_PI
        self.previous = np.zeros(BINS)
        self.output = np.zeros(BINS)
        self.reinitialize = True
        self.wrap = 0

    def shift(self, amplitudes, frequencies):
        s = self.s
        if s > 1:
            x = BINS - 1
            while True:
                source, target = int(round_half_away(x / s)), x
                if source == 0:
                    break
                frequencies[target] = frequencies[source] * s
                amplitudes[target] = amplitudes[source]
                x -= 1
        elif s < 1:
            x, last = 1.0 / s, 1
            while x < BINS:
                source, target = int(x), int(np.float32(x) * np.float32(s))
                x += 1
                if target != last or amplitudes[source] > amplitudes[target]:
                    frequencies[target] = frequencies[source] * s
                    amplitudes[target] = amplitudes[source]
                last = target
            amplitudes[last:] = 0

    def process(self, amplitudes, phases):
        s = self.s
        if self.reinitialize:
            self.output = phases * s
            self.previous = phases.copy()
            self.reinitialize = False
        k = np.arange(BINS)
        frequencies = np.zeros(BINS)
        d = phases[1:] - self.previous[1:]
        self.previous[1:] = phases[1:]
        n = round_half_away((d - k[1:] * self.expected) * INVERSE_TWO_PI)
        frequencies[1:] = self.to_frequency * (d - TWO_PI * n)
        self.shift(amplitudes, frequencies)
        phi = self.output[1:] + k[1:] * self.expected + (frequencies[1:] - k[1:] * self.bin_width) / self.to_frequency
        self.output[1:] = phi
        # The amortised wrap: a sixteenth of the bins per frame.
        r = (BINS - 1) // 16
        j = np.arange(self.wrap + 1, self.wrap + r + 1)
        self.output[j] = self.output[j] - np.trunc(self.output[j] / TWO_PI) * TWO_PI
        self.wrap = (self.wrap + r) % (BINS - 1)
        phases = self.output.copy()
        phases[BINS - 1] = 0
        return amplitudes, phases


def shift_pitch(signal, semitones):
    """The engine's output for `signal`: as long, delayed by N - HOP samples."""
    window = 0.5 * (1 - np.cos(2 * math.pi * np.arange(N) / N))
    wola_gain = 1.5
    shifter = PitchShifter(semitones)
    padded = np.concatenate([np.zeros(N - HOP), signal])
    frames = (len(padded) - N) // HOP + 1
    summed = np.zeros(frames * HOP + N)
    for m in range(frames):
        frame = np.fft.fftshift(padded[m * HOP:m * HOP + N] * window)
        spectrum = np.fft.rfft(frame) / math.sqrt(N)
        amplitudes, phases = shifter.process(np.abs(spectrum), np.angle(spectrum))
        frame = np.fft.irfft(amplitudes * np.exp(1j * phases), N) * math.sqrt(N)
        summed[m * HOP:m * HOP + N] += np.fft.fftshift(frame) * window
    output = np.zeros(len(signal))
    ready = min(frames * HOP, len(signal))
    output[:ready] = summed[:ready] / wola_gain
    return output


def tone_level(frequency, semitones):
    """Output level of a pure tone in dB of the input's, over the steady middle second."""
    t = np.arange(2 * SAMPLE_RATE) / SAMPLE_RATE
    tone = 0.5 * np.sin(2 * math.pi * frequency * t)
    output = shift_pitch(tone, semitones)
    middle = slice(int(0.75 * SAMPLE_RATE), int(1.75 * SAMPLE_RATE))
    rms = lambda x: math.sqrt(np.mean(x[middle] ** 2))
    return 20 * math.log10(rms(output) / rms(tone))


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    semitones = float(arguments[0])
    for frequency in arguments[1:]:
        print(f"{float(frequency):g} {tone_level(float(frequency), semitones):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
