"""Independent meters for the corpus checks: FFmpeg's ebur128 filter and libebur128 (through
ctypes), reading the files the tool wrote. Nothing here shares code with the plug-in's meters."""
import array
import ctypes
import ctypes.util
import re
import subprocess

_lib = ctypes.CDLL(ctypes.util.find_library("ebur128") or "libebur128.so.1")
_lib.ebur128_init.restype = ctypes.c_void_p
_lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
_lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t]
_lib.ebur128_loudness_shortterm.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
_lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
_lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
_lib.ebur128_sample_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]

EBUR128_MODE_S = (1 << 1) | (1 << 0)
EBUR128_MODE_I = (1 << 2) | (1 << 0)
EBUR128_MODE_SAMPLE_PEAK = (1 << 4) | (1 << 0)
EBUR128_MODE_TRUE_PEAK = (1 << 5) | (1 << 4) | (1 << 0)


def _db(x):
    import math
    return 20.0 * math.log10(max(x, 1e-12))


def decode(path, rate, start=None, duration=None):
    """Interleaved stereo float samples of a file (or of `duration` seconds of it from `start`),
    at its own rate."""
    cut = (["-ss", str(start)] if start is not None else []) + (["-t", str(duration)] if duration is not None else [])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path] + cut + ["-f", "f32le", "-ac", "2", "-ar", str(rate), "-"],
                         check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def percentile95(values):
    """The 95th percentile with linear interpolation between ranks."""
    if not values:
        return -70.0
    s = sorted(values)
    pos = 0.95 * (len(s) - 1)
    i = int(pos)
    f = pos - i
    return s[i] if i + 1 >= len(s) else (1 - f) * s[i] + f * s[i + 1]


def libebur128(path, rate, start=None, duration=None):
    """Integrated loudness, the loud part (95th percentile of the short-term loudness every 100 ms
    once a full 3 s window exists), true peak and sample peak in dB, by libebur128; of the whole
    file, or of `duration` seconds of it from `start`."""
    samples = decode(path, rate, start, duration)
    frames = len(samples) // 2
    state = ctypes.c_void_p(_lib.ebur128_init(2, rate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    buffer = (ctypes.c_float * len(samples)).from_buffer(samples)
    step = rate // 10
    short_term = []
    value = ctypes.c_double()
    for start in range(0, frames - step + 1, step):
        pointer = ctypes.cast(ctypes.byref(buffer, start * 2 * 4), ctypes.POINTER(ctypes.c_float))
        _lib.ebur128_add_frames_float(state, pointer, step)
        if start + step >= 3 * rate and _lib.ebur128_loudness_shortterm(state, ctypes.byref(value)) == 0:
            short_term.append(max(value.value, -70.0))
    rest = frames % step
    if rest:
        pointer = ctypes.cast(ctypes.byref(buffer, (frames - rest) * 2 * 4), ctypes.POINTER(ctypes.c_float))
        _lib.ebur128_add_frames_float(state, pointer, rest)
    _lib.ebur128_loudness_global(state, ctypes.byref(value))
    integrated = value.value
    true_peak = sample_peak = 0.0
    for ch in range(2):
        _lib.ebur128_true_peak(state, ch, ctypes.byref(value))
        true_peak = max(true_peak, value.value)
        _lib.ebur128_sample_peak(state, ch, ctypes.byref(value))
        sample_peak = max(sample_peak, value.value)
    _lib.ebur128_destroy(ctypes.byref(state))
    return {"integrated": integrated, "loud_part": percentile95(short_term), "true_peak": _db(true_peak),
            "sample_peak": _db(sample_peak)}


def ffmpeg_ebur128(path):
    """Integrated loudness and true peak from FFmpeg's ebur128 filter summary."""
    text = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"],
                          capture_output=True, text=True).stderr
    summary = text[text.rfind("Summary:"):]
    integrated = float(re.search(r"I:\s+(-?[\d.]+|-inf) LUFS", summary).group(1))
    peak = re.search(r"True peak:\s+Peak:\s+(-?[\d.]+|-inf) dBFS", summary).group(1)
    return {"integrated": integrated, "true_peak": float("-inf") if peak == "-inf" else float(peak)}
