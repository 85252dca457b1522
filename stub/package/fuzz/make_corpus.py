#!/usr/bin/env python3
"""Writes the regression corpora of hostile packages and patches for the fuzz
targets.

Run from this folder: python3 make_corpus.py. The outputs are committed;
rerunning gives the same bytes (the zstd frames come from the zstd command,
of the version scripts/bootstrap installs)."""
import os
import struct
import subprocess
import zlib

MAGIC = 0x4A3B2C1D


def trailer(data_start, blocks=2, files=1, flags=0, checksum=1234, length=74):
    t = bytearray(74)
    t[1] = blocks
    struct.pack_into('<IIII', t, 4, data_start, files, MAGIC, checksum)
    t[65] = flags
    struct.pack_into('<I', t, 70, length)
    return bytes(t)


def header(text):
    return struct.pack('<i', len(text)) + text


def stored(payload):
    return struct.pack('<i', -len(payload)) + payload


def zblock(payload):
    z = zlib.compress(payload)
    return struct.pack('<i', len(z)) + z


def zstd_frame(payload, *options):
    return subprocess.run(['zstd', '-q', '-c', '--check', *options], input=payload, capture_output=True,
                          check=True).stdout


def zstdblock(frame):
    return struct.pack('<i', len(frame)) + frame


ZSTD_MAGIC = struct.pack('<I', 0xFD2FB528)


def raw_frame(window_log, stated, contents):
    """A frame laid out by hand: window descriptor, 8-byte content size (or
    none when stated is None), one raw block."""
    if stated is None:
        header = ZSTD_MAGIC + bytes([0x00, (window_log - 10) << 3])
    else:
        header = ZSTD_MAGIC + bytes([0xC0, (window_log - 10) << 3]) + struct.pack('<Q', stated)
    return header + struct.pack('<I', len(contents) << 3 | 1)[:3] + contents


def skippable(content, nibble=0):
    return struct.pack('<II', 0x184D2A50 | nibble, len(content)) + content


RUN_MAGIC = 0x184D2A58  # | 1: the run's first block, | 2: its last
FIRST, LAST = 1, 2


def run_block(kind, stated, data):
    """A block of a zstd run: piece header (kind, the payload it states), then
    the run's bytes."""
    piece = struct.pack('<II', RUN_MAGIC | kind, stated) + data
    return struct.pack('<i', len(piece)) + piece


def run_frame_header(window_log=20):
    """A frame header without content size or checksum, as a run may begin."""
    return ZSTD_MAGIC + bytes([0x00, (window_log - 10) << 3])


def zstd_block(kind, contents, last, size=None):
    """One block inside a frame: raw (0) or RLE (1, contents one byte)."""
    n = len(contents) if size is None else size
    return struct.pack('<I', n << 3 | kind << 1 | int(last))[:3] + contents


def package(blocks, **kw):
    body = header(b'\x02\x01English\x01s0=T\x01\x02') + header(b'|site|info.info|X_a.exe|cbbebdfdfcstce|0|') + blocks
    return body + trailer(0, **kw)


def exe(size=600):
    image = bytearray(b'\x90' * size)
    image[0:2] = b'MZ'
    image[248:256] = bytes(8)
    image[256:258] = b'PE'
    return image


def file_payload(name, contents=b'data', stamp=b'0'):
    return b'|' + name + b'|' + stamp + b'|\0' + contents


good = zblock(file_payload(b'ok.txt', b'fine' * 50))
zgood = zstd_frame(file_payload(b'ok.txt', bytes(range(256)) * 600), '-19')
zraw = file_payload(b'r.txt', b'raw contents')
cases = {
    'zstd_good': package(zstdblock(zgood) + stored(file_payload(b'setup.exe*/S', b'MZ'))),
    'zstd_long_window': package(zstdblock(zstd_frame(file_payload(b'l.txt', b'long' * 5000), '-19', '--long=26'))),
    'zstd_truncated': package(zstdblock(zgood[:len(zgood) // 2])),
    'zstd_header_only': package(zstdblock(zgood[:8])),
    'zstd_bad_checksum': package(zstdblock(zgood[:-1] + bytes([zgood[-1] ^ 1]))),
    'zstd_trailing_bytes': package(zstdblock(zgood + b'junk')),
    'zstd_two_frames': package(zstdblock(zgood + zgood)),
    'zstd_content_size_high': package(zstdblock(raw_frame(20, len(zraw) + 9, zraw))),
    'zstd_content_size_low': package(zstdblock(raw_frame(20, len(zraw) - 3, zraw))),
    'zstd_content_size_huge': package(zstdblock(raw_frame(20, 1 << 62, zraw))),
    'zstd_no_content_size': package(zstdblock(raw_frame(20, None, zraw))),
    'zstd_window_too_large': package(zstdblock(raw_frame(27, len(zraw), zraw))),
    'zstd_window_2g': package(zstdblock(raw_frame(31, len(zraw), zraw))),
    'zstd_zero_length': package(zstdblock(raw_frame(10, 0, b''))),
    'zstd_zero_stated_with_data': package(zstdblock(raw_frame(10, 0, zraw))),
    'zstd_magic_only': package(zstdblock(ZSTD_MAGIC)),
    'zstd_skippable': package(zstdblock(skippable(b'skip me'))),
    'zstd_skippable_then_frame': package(zstdblock(skippable(b'', 0xF) + zgood)),
    'zstd_bomb': package(zstdblock(zstd_frame(file_payload(b'bomb.bin', bytes(64 << 20)), '-19'))),
    'run_good': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False)) +
                        stored(file_payload(b'between.txt')) +
                        run_block(LAST, len(zraw), zstd_block(0, zraw, True)), files=2),
    'run_rle': package(run_block(FIRST | LAST, len(file_payload(b'rle.bin', b'')) + 100000, run_frame_header() +
                                 zstd_block(0, file_payload(b'rle.bin', b''), False) +
                                 zstd_block(1, b'x', True, 100000))),
    'run_rle_more_than_stated': package(run_block(FIRST | LAST, 16 + 1000, run_frame_header() +
                                                  zstd_block(0, file_payload(b'rle.bin', b''), False) +
                                                  zstd_block(1, b'x', True, 100000))),
    'run_stated_huge': package(run_block(FIRST | LAST, 0xFFFFFFFF, run_frame_header() + zstd_block(0, zraw, True))),
    'run_never_ends': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False))),
    'run_continuation_alone': package(run_block(LAST, len(zraw), zstd_block(0, zraw, True))),
    'run_two_starts': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False)) * 2),
    'run_window_too_large': package(run_block(FIRST | LAST, len(zraw), run_frame_header(27) +
                                              zstd_block(0, zraw, True))),
    'run_zero_length': package(run_block(FIRST | LAST, 0, b'')),
    'run_middle_marked_last': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False)) +
                                      run_block(LAST, len(zraw), zstd_block(0, zraw, False)) +
                                      run_block(LAST, len(zraw), zstd_block(0, zraw, True)), files=2),
    'run_last_not_marked': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False)) +
                                   run_block(0, len(zraw), zstd_block(0, zraw, True))),
    'run_then_zlib': package(run_block(FIRST, len(zraw), run_frame_header() + zstd_block(0, zraw, False)) + good),
    'run_piece_header_cut': package(struct.pack('<iI', 6, RUN_MAGIC | FIRST) + b'ab'),
    'good_package': package(good + stored(file_payload(b'setup.exe*/S', b'MZ'))),
    'truncated': package(good)[:60],
    'length_past_end': package(good + struct.pack('<i', 1 << 20) + b'j' * 100),
    'negative_past_end': package(struct.pack('<i', -5000) + b'j' * 100),
    'most_negative_length': package(struct.pack('<I', 0x80000000) + b'j' * 100),
    'largest_length': package(struct.pack('<I', 0x7FFFFFFF) + b'j' * 100),
    'trailer_length_0': b'x' * 300 + struct.pack('<I', 0),
    'trailer_length_3': b'x' * 300 + struct.pack('<I', 3),
    'trailer_length_above_size': b'x' * 300 + struct.pack('<I', 100000),
    'trailer_short_60': (lambda p: p[:-74] + p[-74:-18] + struct.pack('<I', 60))(package(good)),
    'wrong_magic': package(good).replace(struct.pack('<I', MAGIC), b'\0\0\0\0'),
    'not_zlib': package(struct.pack('<i', 20) + b'j' * 20),
    'zlib_cut_short': package((lambda z: struct.pack('<i', len(z) // 2) + z[:len(z) // 2])(
        zlib.compress(file_payload(b'a.txt', bytes(range(256)) * 40)))),
    'zlib_bad_check': package((lambda z: struct.pack('<i', len(z)) + z[:-1] + bytes([z[-1] ^ 1]))(
        zlib.compress(file_payload(b'a.txt')))),
    'inflate_bomb': package(zblock(file_payload(b'bomb.bin', bytes(64 << 20)))),
    'name_parent': package(stored(file_payload(b'..\\evil.txt'))),
    'name_deep_parent': package(stored(file_payload(b'a/../../evil.txt'))),
    'name_dots_space': package(stored(file_payload(b'.. \\evil.txt'))),
    'name_absolute': package(stored(file_payload(b'\\windows\\evil.txt'))),
    'name_unix_absolute': package(stored(file_payload(b'/tmp/evil.txt'))),
    'name_drive': package(stored(file_payload(b'C:\\evil.txt'))),
    'name_device': package(stored(file_payload(b'CON'))),
    'name_device_ext': package(stored(file_payload(b'sub\\lpt1.txt'))),
    'name_device_superscript': package(stored(file_payload(b'sub\\COM\xb9.txt'))),
    'name_stream': package(stored(file_payload(b'a.txt:hidden'))),
    'no_nul': package(stored(b'|a.txt|0|without a nul')),
    'empty_header': package(stored(b'\0contents')),
    'header_block_negative': (lambda: header(b'') + struct.pack('<i', -7) + b'q' * 80 + trailer(0))(),
    'header_block_huge': (lambda: header(b'') + struct.pack('<i', 0x7FFFFFF0) + b'q' * 80 + trailer(0))(),
    'data_start_past_end': package(good)[:-74] + trailer(0xFFFFFF00),
    'exe_marker_past_end': (lambda e: bytes(e[:252]) + struct.pack('<I', 0xFFFFFFFF) + bytes(e[256:]))(
        exe() + package(good)),
    'exe_marker_high_half': (lambda e: bytes(e[:248]) + struct.pack('<II', 0x80000000, 5) + bytes(e[256:]))(
        exe() + package(good)),
    'exe_marker_inside': (lambda e: bytes(e[:252]) + struct.pack('<I', 300) + bytes(e[256:]))(exe() + package(good)),
    'bad_token': package(good).replace(b'cbbebdfdfcstce', b'zzzzzzzzzzzzzz'),
    'language_block_junk': header(b'\x02\x01\x02\x01\x01\x02\x02') + header(b'||||') + trailer(0),
    'continues_flag_single': package(good, flags=2),
}



def patch_input(base, patch):
    """fuzz_patch's input: the base's length, the base, the patch."""
    return struct.pack('<I', len(base)) + base + patch


def patch_from(base, target):
    """A patch as the packager makes them: zstd --patch-from, with the
    target's size in the frame."""
    for name, data in (('patch-base.tmp', base), ('patch-target.tmp', target)):
        with open(name, 'wb') as f:
            f.write(data)
    try:
        return subprocess.run(['zstd', '-q', '-c', '--check', '-19', '--patch-from=patch-base.tmp',
                               'patch-target.tmp'], capture_output=True, check=True).stdout
    finally:
        os.remove('patch-base.tmp')
        os.remove('patch-target.tmp')


base_text = b''.join(b'line %d of the first release\n' % n for n in range(400))
next_text = base_text.replace(b'line 200 of', b'line 200, rewritten, of') + b'one line more\n'
good_patch = patch_from(base_text, next_text)
patch_cases = {
    'patch_good': patch_input(base_text, good_patch),
    'patch_other_base': patch_input(base_text.replace(b'line 7 ', b'LINE 7 '), good_patch),
    'patch_no_base': patch_input(b'', good_patch),
    'patch_truncated': patch_input(base_text, good_patch[:len(good_patch) // 2]),
    'patch_flipped': patch_input(base_text, good_patch[:40] + bytes([good_patch[40] ^ 0x55]) + good_patch[41:]),
    'patch_size_lies': patch_input(base_text, raw_frame(20, 1 << 20, b'short')),
    'patch_size_unstated': patch_input(base_text, raw_frame(20, None, b'contents')),
    'patch_window_too_large': patch_input(base_text, raw_frame(31, 8, b'contents')),
    'patch_skippable': patch_input(base_text, skippable(b'not a patch')),
    'patch_two_frames': patch_input(base_text, good_patch + good_patch),
    'patch_empty': patch_input(base_text, b''),
    'patch_base_length_past_end': struct.pack('<I', 0xFFFFFFFF) + base_text + good_patch,
}

for folder, written in (('corpus', cases), ('corpus-patch', patch_cases)):
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(written.items()):
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
    print(len(written), 'inputs in', folder)
