"""The plug-in's saved state as Ardour keeps it in a session, read and edited from outside.

The plug-in saves one blob: the framework's "VC2!" magic, the length of the text, one line of
XML whose root is <Cadenzor> (the parameters as <PARAM> children, the listening fit as a <FIT>
child) and a zero byte. Ardour stores it per format:

- LV2: in plugins/<insert id>/state<N>/state.ttl, as the framework's own base-64 text ("<byte
  count>." then six bits a character, least significant first) under the plug-in's
  ...:StateString key;
- VST3: in the session file, as standard base 64 in the plug-in processor's <chunk>: a VST3
  preset ("VST3", a version, the class id, where the chunk list is) whose "Comp" chunk is the
  component state (the blob, then the framework's own trailer), found through the chunk list
  ("List", a count, then per chunk its id, offset and size, all little-endian).
"""
import base64
import glob
import os
import re
import struct
import xml.etree.ElementTree as ET

MAGIC = b"VC2!"
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
LV2_STATE_KEY = re.compile(r'(<https://cadenzor\.audio/plugins/cadenzor:StateString>\s+")([^"]*)(")')


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    value = 0
    for i, c in enumerate(chars):
        value |= JUCE_BASE64.index(c) << (6 * i)
    return value.to_bytes((6 * len(chars) + 7) // 8, "little")[:int(size)]


def juce_base64_encode(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range(count))


def blob_xml(data):
    """The XML text of the blob found in `data`, and where the blob starts and ends."""
    start = data.index(MAGIC)
    length, = struct.unpack_from("<i", data, start + 4)
    text = data[start + 8:start + 8 + length]
    return text.decode("utf-8"), start, start + 8 + length + 1


def with_fit(data, fit):
    """`data` with the blob inside it given a <FIT> element (replacing any it had)."""
    text, start, end = blob_xml(data)
    attributes = "".join(f' {key}="{value!r}"' for key, value in fit.items())
    text = re.sub(r"<FIT[^>]*/>", "", text).replace("</Cadenzor>", f"<FIT{attributes}/></Cadenzor>")
    encoded = text.encode("utf-8")
    return data[:start] + MAGIC + struct.pack("<i", len(encoded)) + encoded + b"\0" + data[end:]


def fit_of(data):
    """The <FIT> element's attributes in the blob inside `data`, or None."""
    element = ET.fromstring(blob_xml(data)[0].encode("utf-8")).find("FIT")
    return None if element is None else {key: float(value) for key, value in element.attrib.items()}


def param_of(data, pid):
    """A parameter's value in the blob inside `data`, or None."""
    element = ET.fromstring(blob_xml(data)[0].encode("utf-8")).find(f"PARAM[@id='{pid}']")
    return None if element is None else float(element.get("value"))


# ---------------------------------------------------------------------------------------- LV2

def _lv2_state_file(session_dir):
    """The newest state Ardour saved for the (one) plug-in."""
    files = glob.glob(os.path.join(session_dir, "plugins", "*", "state*", "state.ttl"))
    if not files:
        raise RuntimeError(f"no LV2 plug-in state in {session_dir}")
    return max(files, key=lambda f: int(re.search(r"state(\d+)", os.path.basename(os.path.dirname(f))).group(1)))


def _lv2_read(session_dir):
    path = _lv2_state_file(session_dir)
    with open(path) as f:
        text = f.read()
    match = LV2_STATE_KEY.search(text)
    if not match:
        raise RuntimeError(f"{path} holds no state of the plug-in")
    return path, text, match


# --------------------------------------------------------------------------------------- VST3

PRESET_HEADER = struct.Struct("<4si32sq")
CHUNK_ENTRY = struct.Struct("<4sqq")


def _preset_chunks(preset):
    """The preset's header fields and its chunks as (id, data), in file order."""
    magic, version, class_id, list_at = PRESET_HEADER.unpack_from(preset)
    if magic != b"VST3" or preset[list_at:list_at + 4] != b"List":
        raise RuntimeError("the VST3 chunk is not a VST3 preset")
    count, = struct.unpack_from("<i", preset, list_at + 4)
    entries = [CHUNK_ENTRY.unpack_from(preset, list_at + 8 + i * CHUNK_ENTRY.size) for i in range(count)]
    return (version, class_id), [(cid, preset[at:at + size]) for cid, at, size in sorted(entries, key=lambda e: e[1])]


def _component_state(preset):
    return dict(_preset_chunks(preset)[1])[b"Comp"]


def _with_component_state(preset, component):
    """The preset rebuilt around a new component state, every offset and size made good."""
    (version, class_id), chunks = _preset_chunks(preset)
    body, entries = b"", []
    for cid, data in chunks:
        data = component if cid == b"Comp" else data
        entries.append(CHUNK_ENTRY.pack(cid, PRESET_HEADER.size + len(body), len(data)))
        body += data
    chunk_list = b"List" + struct.pack("<i", len(entries)) + b"".join(entries)
    return PRESET_HEADER.pack(b"VST3", version, class_id, PRESET_HEADER.size + len(body)) + body + chunk_list


def _vst3_chunk(session_dir, name):
    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    processor = next(p for p in tree.getroot().iter("Processor") if p.get("name") == "Cadenzor")
    chunk = processor.find(".//chunk")
    if chunk is None:
        raise RuntimeError(f"{path} holds no VST3 chunk for the plug-in")
    return path, tree, chunk


def _saved_blob(session_dir, name, plugin_format):
    """The component state holding the plug-in's blob, as the session holds it."""
    if plugin_format == "lv2":
        _, _, match = _lv2_read(session_dir)
        return juce_base64_decode(match.group(2))
    _, _, chunk = _vst3_chunk(session_dir, name)
    return _component_state(base64.b64decode(chunk.text.strip()))


def read_fit(session_dir, name, plugin_format):
    """The fit in the plug-in's state as the session holds it, or None."""
    return fit_of(_saved_blob(session_dir, name, plugin_format))


def read_param(session_dir, name, plugin_format, pid):
    """A parameter's value in the plug-in's state as the session holds it, or None."""
    return param_of(_saved_blob(session_dir, name, plugin_format), pid)


def give_fit(session_dir, name, plugin_format, fit):
    """Writes `fit` into the plug-in's saved state, as a listen would have left it."""
    if plugin_format == "lv2":
        path, text, match = _lv2_read(session_dir)
        edited = juce_base64_encode(with_fit(juce_base64_decode(match.group(2)), fit))
        with open(path, "w") as f:
            f.write(text[:match.start(2)] + edited + text[match.end(2):])
        return
    path, tree, chunk = _vst3_chunk(session_dir, name)
    preset = base64.b64decode(chunk.text.strip())
    edited = _with_component_state(preset, with_fit(_component_state(preset), fit))
    chunk.text = base64.b64encode(edited).decode("ascii")
    tree.write(path, encoding="UTF-8", xml_declaration=True)
