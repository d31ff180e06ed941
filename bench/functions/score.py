#!/usr/bin/env python3
"""Scores `varomby-cli functions --json` on the pairs that make-pairs.py built.

The command is given the stripped copies; its answer is judged against the
symbols of the unstripped ones, which have the same addresses (checked: the
code sections' bytes of both copies must agree).

Ground truth, per file: the functions of the symbol table (ELF .symtab
STT_FUNC with their sizes; PE COFF function symbols, each extending to the
next symbol of its section). Local names are told apart by their source
file (the STT_FILE or .file record before them). GCC's `.cold` parts belong
to their parent. Clone numbers (`.constprop.N`, `.part.N`, `.isra.N`) are
ignored when names are compared across the two builds.

A function "really changed" when its instructions differ between the two
unstripped builds once addresses are replaced by what they point at: branch
targets inside the function by their offset, other code by the function's
name, strings by their text, other data by its symbol or "data"; absolute
addresses of PE32 code and the GOT-relative operands of i386 position-
independent code (followed from the PC thunk through registers, copies and
stack slots) alike; trailing padding is dropped.

The command's JSON form is checked too (statuses, upper-case hexadecimal
addresses, similarities, the summary's counts); a breach is listed as a
problem of the pair.

Metrics per format, with the goals:
  precision   matched pairs whose two addresses lie in the same true function
              (pairs where either side lies in no known function are not judged)   >= 99%
  recall      functions of 16 bytes or more present in both, matched start to start >= 95%
  changes     really changed functions reported changed or left unmatched          100%
  false chg   unchanged functions reported changed                                  <= 2%

  bench/functions/score.py [--cli PATH] [--pairs FILE] [--fake perfect|damaged]
                           [--only NAME] [--mistakes N] [--save-json DIR]
"""

import argparse
import bisect
import collections
import json
import os
import re
import subprocess
import sys

GOALS = {"precision": 0.99, "recall": 0.95, "changes": 1.0, "false_changed": 0.02}
CLONE_NUMBER = re.compile(r"\.(constprop|part|isra|lto_priv|localalias)\.\d+")
COLD_PART = re.compile(r"\.cold(\.\d+)?$")
PADDING = re.compile(r"^(nop\w*|int3|xchg\s+%ax,%ax|data16|cs nop\w*|ds nop\w*|"
                     r"lea\s+(0x0)?\((%[er]?si|%[er]?di)(,%[er]iz,1)?\),%[er]?(si|di)|mov\s+%(esi|edi),%(esi|edi))\b")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")
BRANCH = re.compile(r"^((?:bnd |notrack |rep |repz |repnz )?(?:j\w+|call\w*|loop\w*|jmp\w*|xbegin))\s+([0-9a-f]+)"
                    r"(?: <([^>]+)>)?\s*$")
COMMENT_TARGET = re.compile(r"#\s*([0-9a-f]+)(?: <([^>]+)>)?\s*$")
RIP_OPERAND = re.compile(r"-?0x[0-9a-f]+\(%rip\)")
HEX_NUMBER = re.compile(r"(?<![\w(])(\$|\*)?(0x[0-9a-f]+)\b")


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    return result.returncode, result.stdout, result.stderr


def normalised(name):
    return CLONE_NUMBER.sub(lambda match: "." + match.group(1), name)


class Sections:
    """Section table and bytes of one file, from `objdump -h`."""

    def __init__(self, path):
        _, text, _ = run(["objdump", "-h", "-w", path])
        self.items = []
        for line in text.splitlines():
            fields = line.split()
            if len(fields) >= 7 and fields[0].isdigit():
                flags = " ".join(fields[7:])
                self.items.append({"name": fields[1], "size": int(fields[2], 16), "vma": int(fields[3], 16),
                                   "offset": int(fields[5], 16), "code": "CODE" in flags,
                                   "contents": "CONTENTS" in flags, "readonly": "READONLY" in flags})
        with open(path, "rb") as handle:
            self.data = handle.read()
        loaded = [item for item in self.items if item["vma"]]
        self.low = min((item["vma"] for item in loaded), default=0)
        self.high = max((item["vma"] + item["size"] for item in loaded), default=0)

    def find(self, address):
        for item in self.items:
            if item["vma"] <= address < item["vma"] + item["size"]:
                return item
        return None

    def code_bytes(self):
        return {item["name"]: (item["vma"], self.data[item["offset"]:item["offset"] + item["size"]])
                for item in self.items if item["code"] and item["contents"]}

    def string_at(self, address):
        item = self.find(address)
        if not item or item["code"] or not item["contents"] or not item["readonly"]:
            return None
        start = item["offset"] + address - item["vma"]
        end = self.data.find(b"\0", start, min(start + 4096, item["offset"] + item["size"]))
        if end < 0 or end - start < 4:
            return None
        text = self.data[start:end]
        if not all(32 <= byte < 127 or byte in (9, 10, 13) for byte in text):
            return None
        # A table of addresses can look printable; a text holds none.
        for offset in range(0, len(text) - 3):
            if self.low <= int.from_bytes(text[offset:offset + 4], "little") < self.high:
                return None
        return text.decode("ascii")


class Truth:
    """The functions of one unstripped build, from its symbol table."""

    def __init__(self, path, is_pe, is_i386_elf=False):
        self.path = path
        self.is_pe = is_pe
        self.is_i386_elf = is_i386_elf
        self.sections = Sections(path)
        if is_pe:
            # Absolute addresses start at the image base, below the first section.
            _, headers, _ = run(["objdump", "-p", path])
            base = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.MULTILINE)
            if base:
                self.sections.low = min(self.sections.low, int(base.group(1), 16))
        records = self._pe_symbols() if is_pe else self._elf_symbols()
        by_start = {}
        self.fragments = []
        for start, size, name, source, is_local in records:
            if COLD_PART.search(name):
                self.fragments.append((start, size, COLD_PART.sub("", name), source, is_local))
                continue
            entry = by_start.setdefault(start, {"start": start, "size": size, "names": [], "file": source,
                                                 "local": is_local})
            entry["size"] = max(entry["size"], size)
            entry["names"].append(name)
            if not is_local:
                entry["local"] = False
        self.functions = sorted(by_start.values(), key=lambda function: function["start"])
        for function in self.functions:
            globals_first = sorted(function["names"], key=lambda name: (len(name), name))
            function["name"] = globals_first[0]
            function["key"] = (normalised(function["name"]), function["file"] if function["local"] else "")
        self.starts = [function["start"] for function in self.functions]
        counts = collections.Counter(function["key"] for function in self.functions)
        self.by_key = {function["key"]: function for function in self.functions if counts[function["key"]] == 1}
        self.ambiguous = {key for key, count in counts.items() if count > 1}
        by_name = {}
        for function in self.functions:
            by_name.setdefault((normalised(function["name"]), function["file"]), function)
            by_name.setdefault((normalised(function["name"]), ""), function)
        self.regions = sorted([(function["start"], function["start"] + function["size"], function)
                               for function in self.functions]
                              + [(start, start + size, by_name.get((normalised(parent), source if is_local else ""),
                                                                   by_name.get((normalised(parent), ""))))
                                 for start, size, parent, source, is_local in self.fragments],
                              key=lambda region: region[0])
        self.region_starts = [region[0] for region in self.regions]
        for start, end, function in self.regions:
            if function is not None and start != function["start"]:
                function.setdefault("parts", []).append((start, end))
        self.instructions = None
        self.got = None
        if not is_pe:
            got = [item for item in self.sections.items if item["name"] == ".got.plt"] or \
                  [item for item in self.sections.items if item["name"] == ".got"]
            self.got = got[0]["vma"] if got else None

    def _elf_symbols(self):
        _, text, _ = run(["readelf", "-sW", self.path])
        records = []
        in_symtab = False
        source = ""
        for line in text.splitlines():
            if line.startswith("Symbol table"):
                in_symtab = ".symtab" in line
                continue
            fields = line.split()
            if not in_symtab or len(fields) < 8 or not fields[0].endswith(":"):
                continue
            value, size, kind, bind, ndx, name = fields[1], fields[2], fields[3], fields[4], fields[6], fields[7]
            if kind == "FILE":
                source = name
                continue
            if kind != "FUNC" or not ndx.isdigit():
                continue
            size = int(size, 0) if size.startswith("0x") else int(size)
            if size == 0:
                continue
            is_local = bind == "LOCAL"
            records.append((int(value, 16), size, name.split("@")[0], source if is_local else "", is_local))
        return records

    def _pe_symbols(self):
        _, text, _ = run(["objdump", "-t", "-w", self.path])
        pattern = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x\w+\)\(ty\s+(\w+)\)\(scl\s+(\d+)\) \(nx \d+\) "
                             r"0x([0-9a-f]+) (.*)$")
        symbols = []
        source = ""
        for line in text.splitlines():
            match = pattern.match(line)
            if not match:
                continue
            section, kind, storage, value, name = match.groups()
            section, storage = int(section), int(storage)
            if storage == 103:
                source = name.strip()
                continue
            if section < 1 or section > len(self.sections.items):
                continue
            item = self.sections.items[section - 1]
            symbols.append((item["vma"] + int(value, 16), section, int(kind, 16) & 0x30 == 0x20, storage, name,
                            source))
        records = []
        boundaries = collections.defaultdict(list)
        for address, section, _, _, _, _ in symbols:
            boundaries[section].append(address)
        for section in boundaries:
            boundaries[section] = sorted(set(boundaries[section]))
        for address, section, is_function, storage, name, source in symbols:
            if not is_function or storage not in (2, 3):
                continue
            item = self.sections.items[section - 1]
            following = boundaries[section]
            index = bisect.bisect_right(following, address)
            end = following[index] if index < len(following) else item["vma"] + item["size"]
            records.append((address, end - address, name, source, storage == 3))
        return records

    def region(self, address):
        """The function or `.cold` part that holds `address`: (start, end, function)."""
        index = bisect.bisect_right(self.region_starts, address) - 1
        while index >= 0:
            start, end, function = self.regions[index]
            if start <= address < end and function is not None:
                return self.regions[index]
            if start + 0x100000 < address:
                break
            index -= 1
        return None

    def containing(self, address):
        found = self.region(address)
        return found[2] if found else None

    def load_instructions(self):
        if self.instructions is not None:
            return
        _, text, _ = run(["objdump", "-d", "-w", "--no-show-raw-insn", self.path])
        addresses, texts = [], []
        for line in text.splitlines():
            match = INSTRUCTION.match(line)
            if match:
                addresses.append(int(match.group(1), 16))
                texts.append(match.group(2).strip())
        order = sorted(range(len(addresses)), key=addresses.__getitem__)
        self.instructions = ([addresses[index] for index in order], [texts[index] for index in order])

    def token(self, address, label):
        """What an address points at, in words that do not depend on where things lie."""
        if label and "@plt" in label:
            return "plt:" + label.split("@")[0]
        if label and label.startswith("__imp_"):
            return "import:" + label.lstrip("_").removeprefix("imp_").lstrip("_")
        found = self.region(address)
        if found is not None:
            start, _, function = found
            part = "" if start == function["start"] else ".cold"
            offset = address - start
            return f"fn:{function['key'][0]}{part}" + (f"+{offset:#x}" if offset else "")
        text = self.sections.string_at(address)
        if text is not None:
            return "str:" + json.dumps(text)
        if label and "+" not in label:
            return "data:" + normalised(label)
        return "data"

    def body(self, function):
        """The masked instructions of a function and its `.cold` parts,
        trailing padding dropped."""
        self.load_instructions()
        addresses, texts = self.instructions
        parts = [(function["start"], function["start"] + function["size"])] + function.get("parts", [])
        masked = []
        for start, end in parts:
            first = bisect.bisect_left(addresses, start)
            last = bisect.bisect_left(addresses, end)
            lines = [texts[index] for index in range(first, last)]
            while lines and PADDING.match(lines[-1]):
                lines.pop()
            line_addresses = addresses[first:first + len(lines)]
            if start != function["start"]:
                masked.append("part:")
            # i386 position-independent code addresses its data from the GOT
            # through the register that its PC thunk loaded, until that
            # register is written again.
            tracking = self.is_i386_elf and self.got is not None
            holding_got = set()
            ever_held = set()
            got_slots = set()
            thunk_target = None
            # Branch targets inside the part: what holds the GOT there is
            # what held it anywhere before (a linear approximation of the flow).
            targets = set()
            for text in lines:
                branch = BRANCH.match(text)
                if branch:
                    targets.add(int(branch.group(2), 16))
            for address, text in zip(line_addresses, lines):
                if address in targets:
                    holding_got |= ever_held
                registers = None
                if tracking:
                    registers = "|".join(sorted(holding_got) + ["-" + register for register in FALLBACK_GOT_REGISTERS
                                                                if register not in holding_got])
                masked.append(self._mask(text, start, end, registers, thunk_target is not None))
                if not tracking:
                    continue
                thunk = re.search(r"<__x86\.get_pc_thunk\.(\w\w)>", text)
                written = written_registers(text)
                if thunk:
                    thunk_target = "%e" + thunk.group(1)
                    holding_got -= written
                    continue
                base = re.match(r"add\s+\$0x[0-9a-f]+,(%e\w\w)$", text)
                if thunk_target and base and base.group(1) == thunk_target:
                    holding_got.add(thunk_target)
                    ever_held.add(thunk_target)
                    thunk_target = None
                    continue
                thunk_target = None
                if re.match(r"(ret|jmp)\b", text):
                    # What follows is reached from elsewhere: any register
                    # that held the GOT in this part may hold it there.
                    holding_got = set(ever_held)
                    continue
                # Copies of the GOT pointer, also through a stack slot.
                copy = re.match(r"mov\s+(%e\w\w|(?:0x[0-9a-f]+)?\(%esp\)),(%e\w\w|(?:0x[0-9a-f]+)?\(%esp\))$", text)
                copies_got = copy is not None and (copy.group(1) in holding_got or copy.group(1) in got_slots)
                if copy and copy.group(2) in got_slots and not copies_got:
                    got_slots.discard(copy.group(2))
                holding_got -= written
                if copies_got:
                    if copy.group(2).startswith("%"):
                        holding_got.add(copy.group(2))
                    else:
                        got_slots.add(copy.group(2))
                ever_held |= holding_got
        return masked

    def _mask(self, text, start, end, got_registers, after_thunk):
        branch = BRANCH.match(text)
        if branch:
            mnemonic, target, label = branch.group(1), int(branch.group(2), 16), branch.group(3)
            if start <= target < end:
                return f"{mnemonic} L+{target - start:#x}"
            return f"{mnemonic} {self.token(target, label)}"
        comment = COMMENT_TARGET.search(text)
        tokens = []
        if comment:
            text = text[:comment.start()].rstrip()
            if "(%rip)" in text:
                text = RIP_OPERAND.sub("REL(%rip)", text)
                tokens.append(self.token(int(comment.group(1), 16), comment.group(2)))
        text = re.sub(r"\s+", " ", text)
        if got_registers and self.got is not None:
            if after_thunk and re.match(r"add \$0x[0-9a-f]+,%e\w\w$", text):
                return "add $GOT," + text.split(",")[-1]

            def got_relative(match, guessed):
                displacement = int(match.group(1), 16) * (-1 if match.group(0).startswith("-") else 1)
                target = self.got + displacement
                if guessed:
                    section = self.sections.find(target)
                    if section is None or (section["code"] and bisect.bisect_left(self.starts, target) == len(self.starts)) \
                            or (section["code"] and self.starts[bisect.bisect_left(self.starts, target)] != target):
                        return match.group(0)  # neither data nor a function's start
                tokens.append(self.token(target, None))
                return "GOT(" + match.group(2)

            for register in got_registers.split("|"):
                # Where the flow was not followed (a GOT pointer reloaded
                # from the stack, say), offsets of -0x100 and below that
                # land in data or on a function's start are taken as
                # GOT-relative: data or code below the GOT, never a field.
                guessed = register.startswith("-")
                offset = r"-0x([0-9a-f]{3,})" if guessed else r"-?0x([0-9a-f]+)"
                register = register.lstrip("-")
                text = re.sub(rf"{offset}\(({re.escape(register)}[,)])",
                              lambda match: got_relative(match, guessed), text)
        if self.is_pe:
            def absolute(match):
                value = int(match.group(2), 16)
                if self.sections.low <= value < self.sections.high:
                    tokens.append(self.token(value, None))
                    return (match.group(1) or "") + "ABS"
                return match.group(0)

            text = HEX_NUMBER.sub(absolute, text)
        return text + ("  ; " + " ".join(tokens) if tokens else "")


FALLBACK_GOT_REGISTERS = ("%eax", "%ebx", "%ecx", "%edx", "%esi", "%edi")
REGISTER_NAMES = {name: "%e" + base for base in ("ax", "bx", "cx", "dx", "si", "di", "bp", "sp")
                  for name in ("%e" + base, "%" + base)}
REGISTER_NAMES.update({"%al": "%eax", "%ah": "%eax", "%bl": "%ebx", "%bh": "%ebx", "%cl": "%ecx", "%ch": "%ecx",
                       "%dl": "%edx", "%dh": "%edx"})


def operands_of(text):
    """The operands of an AT&T instruction, split at commas outside parentheses."""
    _, _, rest = text.partition(" ")
    operands, depth, current = [], 0, ""
    for char in rest:
        if char == "," and depth == 0:
            operands.append(current.strip())
            current = ""
            continue
        depth += (char == "(") - (char == ")")
        current += char
    if current.strip():
        operands.append(current.strip())
    return operands


def written_registers(text):
    """The 32-bit registers an i386 instruction writes, roughly: its last
    operand when that is a register, and what calls and wide arithmetic clobber."""
    mnemonic = text.split(" ", 1)[0]
    if mnemonic.startswith("call"):
        return {"%eax", "%ecx", "%edx"}
    if mnemonic.startswith(("cmp", "test", "push", "bt", "j", "ret", "nop", "ud2")):
        return set()
    if mnemonic in ("cltd", "cltq", "cwtl", "cdq") or re.match(r"^i?(mul|div)", mnemonic) and \
            len(operands_of(text)) < 2:
        return {"%eax", "%edx"}
    operands = operands_of(text)
    written = set()
    if operands and operands[-1] in REGISTER_NAMES:
        written.add(REGISTER_NAMES[operands[-1]])
    if mnemonic.startswith("xchg") and operands and operands[0] in REGISTER_NAMES:
        written.add(REGISTER_NAMES[operands[0]])
    return written


def check_same_code(stripped, unstripped):
    """Stripping must not move code: the code sections of both copies agree."""
    a = Sections(stripped).code_bytes()
    b = Sections(unstripped).code_bytes()
    return a == b


def report_from_cli(cli, old, new):
    status, text, error = run([cli, "functions", "--json", old, new])
    if status not in (0, 1):
        return None, (error.strip() or f"exit {status}")
    records = []
    summary = None
    for line in text.splitlines():
        try:
            record = json.loads(line)
        except json.JSONDecodeError:
            return None, f"not JSON: {line[:120]}"
        if record.get("kind") == "function":
            records.append(record)
        elif record.get("kind") == "summary":
            summary = record
    return records, form_problem(records, summary)


ADDRESS_TEXT = re.compile(r"^[0-9A-F]+$")


def form_problem(records, summary):
    """The first record that breaks the JSON form the command promises, if any."""
    statuses = collections.Counter()
    for record in records:
        status = record.get("status")
        statuses[status] += 1
        similarity = record.get("similarity")
        first, second = record.get("address1"), record.get("address2")
        wrong = None
        if status not in ("identical", "changed", "added", "removed"):
            wrong = "unknown status"
        elif any(address != "" and not ADDRESS_TEXT.match(str(address)) for address in (first, second)):
            wrong = "an address is not upper-case hexadecimal"
        elif status in ("added", "removed"):
            if similarity is not None or (first == "") != (status == "added") or (second == "") != (status == "removed"):
                wrong = "an added or removed function has a similarity or the wrong side"
        elif not first or not second:
            wrong = "a pair lacks an address"
        elif status == "identical" and similarity != 1:
            wrong = "an identical pair's similarity is not 1.00"
        elif status == "changed" and not (isinstance(similarity, (int, float)) and 0 <= similarity <= 0.99):
            wrong = "a changed pair's similarity is not within 0..0.99"
        if wrong:
            return "JSON form: " + wrong + ": " + json.dumps(record)
    if summary is None:
        return "JSON form: no summary line"
    for status in ("identical", "changed", "added", "removed"):
        if summary.get(status) != statuses[status]:
            return f"JSON form: the summary's {status} count {summary.get(status)} is not {statuses[status]}"
    return None


def hex_text(address):
    return f"{address:X}" if address is not None else ""


def found_as(address, records, side):
    """How a report saw a true function start that it did not pair: not as a
    start at all (and inside which reported function), or as an unpaired one."""
    holder = None
    for record in records:
        start = int(record["address" + side], 16) if record.get("address" + side) else None
        if start is None:
            continue
        if start == address:
            return "reported " + record.get("status", "?")
        if start < address < start + record.get("size" + side, 0) and (holder is None or start > holder[0]):
            holder = (start, record)
    if holder is None:
        return "no function starts there"
    return f"no start, inside {record_name(holder[1], side)} {hex_text(holder[0])}+{address - holder[0]:#x}"


def record_name(record, side):
    return record.get("name" + side) or "?"


def fake_report(old, new, changed, damaged):
    """A report made from the truth itself (`perfect`), or one with known faults."""
    records = []
    common = sorted(set(old.by_key) & set(new.by_key))
    for index, key in enumerate(common):
        first, second = old.by_key[key], new.by_key[key]
        status = "changed" if key in changed else "identical"
        if damaged:
            if index % 10 == 3:
                continue  # left unmatched: lowers recall
            if index % 7 == 5:
                status = "identical" if status == "changed" else "changed"
            if index % 13 == 8 and index + 1 < len(common):
                second = new.by_key[common[index + 1]]  # a wrong pair
        records.append({"kind": "function", "status": status, "similarity": 1.0 if status == "identical" else 0.5,
                        "address1": hex_text(first["start"]), "address2": hex_text(second["start"]),
                        "size1": first["size"], "size2": second["size"],
                        "name1": first["name"], "name2": second["name"]})
    return records


def score_pair(pair, args):
    is_pe = pair["target"].startswith("pe")
    is_i386_elf = pair["target"] == "elf32"
    old = Truth(pair["old"]["unstripped"], is_pe, is_i386_elf)
    new = Truth(pair["new"]["unstripped"], is_pe, is_i386_elf)
    problems = []
    for side in ("old", "new"):
        if not check_same_code(pair[side]["stripped"], pair[side]["unstripped"]):
            problems.append(f"{side}: code of the stripped copy differs from the unstripped one")
    common = sorted(set(old.by_key) & set(new.by_key))
    changed = {key for key in common if old.body(old.by_key[key]) != new.body(new.by_key[key])}

    if args.fake:
        records, error = fake_report(old, new, changed, args.fake == "damaged"), None
    else:
        records, error = report_from_cli(args.cli, pair["old"]["stripped"], pair["new"]["stripped"])
    if records is None:
        problems.append("command failed: " + error)
        records = []
    elif error:
        problems.append(error)
    if args.save_json:
        os.makedirs(args.save_json, exist_ok=True)
        with open(os.path.join(args.save_json, f"{pair['name']}-{pair['target']}.jsonl"), "w",
                  encoding="utf-8") as handle:
            for record in records:
                handle.write(json.dumps(record) + "\n")

    counts = collections.Counter()
    mistakes = collections.defaultdict(list)
    by_first = {}
    by_second = {}
    for record in records:
        first = int(record["address1"], 16) if record.get("address1") else None
        second = int(record["address2"], 16) if record.get("address2") else None
        if first is not None:
            by_first[first] = (second, record)
        if second is not None:
            by_second[second] = (first, record)
        if first is None or second is None:
            continue
        counts["pairs"] += 1
        true_first, true_second = old.containing(first), new.containing(second)
        if true_first is None or true_second is None:
            counts["unjudged"] += 1
            mistakes["unjudged pair (no symbol holds an address)"].append(
                f"{hex_text(first)} {record.get('name1', '')} <-> {hex_text(second)} {record.get('name2', '')} "
                f"({record.get('status')})")
            continue
        counts["judged"] += 1
        if true_first["key"] == true_second["key"]:
            counts["correct"] += 1
        else:
            mistakes["wrong pair"].append(
                f"{hex_text(first)} {true_first['name']} [{true_first['file']}] <-> {hex_text(second)} "
                f"{true_second['name']} [{true_second['file']}] ({record.get('status')} {record.get('similarity')})")

    for key in common:
        first, second = old.by_key[key], new.by_key[key]
        reported = by_first.get(first["start"])
        exact = reported is not None and reported[0] == second["start"]
        where = f"{first['name']} [{first['file']}] {hex_text(first['start'])} -> {hex_text(second['start'])}"
        if min(first["size"], second["size"]) >= 16:
            counts["recall_total"] += 1
            if exact:
                counts["recall_found"] += 1
            else:
                if reported is None:
                    other = by_second.get(second["start"])
                    if other is None:
                        seen = "FILE1 " + found_as(first["start"], records, "1") + ", FILE2 " + \
                               found_as(second["start"], records, "2")
                    elif other[0] is None:
                        seen = "FILE1 " + found_as(first["start"], records, "1") + ", FILE2 side reported added"
                    else:
                        seen = f"FILE2 side paired with {hex_text(other[0])}"
                elif reported[0] is None:
                    seen = "reported removed"
                else:
                    seen = f"paired with {hex_text(reported[0])}"
                mistakes["missed"].append(f"{where} size {first['size']}/{second['size']}: {seen}")
        status = reported[1].get("status") if exact else None
        if key in changed:
            counts["changed_total"] += 1
            if status == "identical":
                mistakes["change reported identical"].append(where)
            else:
                counts["changed_found"] += 1
        else:
            counts["unchanged_total"] += 1
            if status == "changed":
                counts["false_changed"] += 1
                mistakes["false changed"].append(f"{where} similarity {reported[1].get('similarity')}")
    counts["functions_old"] = len(old.functions)
    counts["functions_new"] = len(new.functions)
    counts["common"] = len(common)
    counts["really_changed"] = len(changed)
    return counts, mistakes, problems, sorted(changed)


def ratio(numerator, denominator):
    return numerator / denominator if denominator else 1.0


def metrics(counts):
    return {"precision": ratio(counts["correct"], counts["judged"]),
            "recall": ratio(counts["recall_found"], counts["recall_total"]),
            "changes": ratio(counts["changed_found"], counts["changed_total"]),
            "false_changed": ratio(counts["false_changed"], counts["unchanged_total"])}


def meets(name, value):
    return value <= GOALS[name] if name == "false_changed" else value >= GOALS[name]


def print_row(label, counts, out):
    values = metrics(counts)
    cells = []
    for name in ("precision", "recall", "changes", "false_changed"):
        cells.append(f"{100 * values[name]:6.2f}%{' ' if meets(name, values[name]) else '!'}")
    detail = (f"{counts['correct']}/{counts['judged']} ({counts['unjudged']} unjudged)  "
              f"{counts['recall_found']}/{counts['recall_total']}  {counts['changed_found']}/{counts['changed_total']}  "
              f"{counts['false_changed']}/{counts['unchanged_total']}")
    print(f"| {label:<22} | " + " | ".join(cells) + f" | {detail} |", file=out)
    return all(meets(name, values[name]) for name in values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cache = os.environ.get("VAROMBY_FUNCTIONS_EVAL", os.path.expanduser("~/.cache/varomby-functions-eval"))
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--cli", default=os.path.join(here, "../../build/debug/src/cli/varomby-cli"))
    parser.add_argument("--pairs", default=os.path.join(cache, "pairs.json"))
    parser.add_argument("--fake", choices=["perfect", "damaged"], help="score a report made from the truth")
    parser.add_argument("--only", help="only pairs whose name or target contains this")
    parser.add_argument("--mistakes", type=int, default=15, help="mistakes listed per kind and pair")
    parser.add_argument("--save-json", help="keep each pair's report in this folder")
    args = parser.parse_args()

    with open(args.pairs, encoding="utf-8") as handle:
        pairs = json.load(handle)
    if args.only:
        pairs = [pair for pair in pairs if args.only in pair["name"] or args.only == pair["target"]]
    per_format = collections.OrderedDict()
    out = sys.stdout
    print("| pair                   | precision | recall  | changes | false chg | correct/judged  recall  changes  false |",
          file=out)
    print("|---|---|---|---|---|---|", file=out)
    all_mistakes = []
    for pair in pairs:
        counts, mistakes, problems, changed = score_pair(pair, args)
        label = f"{pair['name']} {pair['target']}"
        print_row(label, counts, out)
        per_format.setdefault(pair["format"], collections.Counter()).update(counts)
        all_mistakes.append((label, pair, counts, mistakes, problems, changed))
    print("\n| format                 | precision | recall  | changes | false chg | correct/judged  recall  changes  false |",
          file=out)
    print("|---|---|---|---|---|---|", file=out)
    every_goal = True
    for name, counts in per_format.items():
        every_goal &= print_row(name, counts, out)
    print("\n(! marks a figure that misses its goal: precision >= 99%, recall >= 95%, changes 100%, "
          "false changed <= 2%)", file=out)
    for label, pair, counts, mistakes, problems, changed in all_mistakes:
        print(f"\n### {label}: {pair['package']} {pair['version']}, reverted {', '.join(pair['reverted'])}", file=out)
        print(f"functions {counts['functions_old']} / {counts['functions_new']}, {counts['common']} in both, "
              f"{counts['really_changed']} really changed: {', '.join(name for name, _ in changed[:12])}"
              f"{' ...' if len(changed) > 12 else ''}", file=out)
        for problem in problems:
            print(f"- PROBLEM: {problem}", file=out)
        for kind in ("wrong pair", "change reported identical", "false changed", "missed",
                     "unjudged pair (no symbol holds an address)"):
            items = mistakes.get(kind, [])
            if items:
                print(f"- {kind} ({len(items)}):", file=out)
                for item in items[:args.mistakes]:
                    print(f"  - {item}", file=out)
    return 0 if every_goal else 1


if __name__ == "__main__":
    sys.exit(main())
