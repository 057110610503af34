# SPDX-License-Identifier: MIT
"""The PDF format, checked with tools made by others: qpdf, poppler's pdfinfo,
pdffonts and pdftotext, pikepdf for the catalog, the structure tree and the XMP,
fontTools for the embedded fonts; and the same bytes from every native host."""

from __future__ import annotations

import io
import math
import os
import pty
import re
import shutil
import subprocess
import sys
import zlib
from datetime import datetime, timezone
from pathlib import Path

import pytest

import zavar_avo
from conftest import PAGED_CASES, make_letter, view

pikepdf = pytest.importorskip("pikepdf")
ttLib = pytest.importorskip("fontTools.ttLib")
for tool in ("qpdf", "pdfinfo", "pdffonts", "pdftotext"):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed", allow_module_level=True)

EPOCH = "1700000000"
# The code pages whose every byte is drawn: the DOS pages and a few others.
CODE_PAGES = ["cp437", "cp737", "cp775", "cp850", "cp852", "cp855", "cp857", "cp860", "cp861", "cp862", "cp863",
              "cp864", "cp865", "cp866", "cp869", "cp874", "latin1", "koi8-r", "cp1251", "iso-8859-7"]
SET_APART = (".GR", ".EG", ".FO", ".FF")


def pdf_of(viewer: str, *args: str, data: bytes | None = None, env: dict[str, str] | None = None) -> bytes:
    run = subprocess.run([viewer, "-t", "pdf", *args], input=data, capture_output=True, check=False,
                         env={**os.environ, "SOURCE_DATE_EPOCH": EPOCH, **(env or {})})
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout


def tool(args: list[str], pdf: bytes, tmp_path: Path, *after: str) -> subprocess.CompletedProcess[str]:
    path = tmp_path / "checked.pdf"
    path.write_bytes(pdf)
    return subprocess.run([*args, str(path), *after], capture_output=True, text=True, check=False)


def text_pages(viewer: str, letter: Path, *args: str) -> list[list[str]]:
    """The text format's pages, one list of lines each."""
    pages, page = [], 1
    while True:
        out = view(viewer, "-p", str(page), *args, str(letter)).stdout.decode()
        if not out:
            return pages
        pages.append(out.split("\n")[:-1])
        page += 1


def cmap_of(font: pikepdf.Dictionary) -> dict[bytes, str]:
    """A font's ToUnicode map: each code (as many bytes as its code space gives) to its text."""
    data = font.ToUnicode.read_bytes()
    low, high = re.search(rb"begincodespacerange\s*<([0-9A-F]+)>\s*<([0-9A-F]+)>", data).groups()
    width = len(low)
    assert len(high) == width, "one code width for every code"
    table = {}
    for code, text in re.findall(rb"<([0-9A-F]{%d})> <([0-9A-F]+)>" % width, data.split(b"endcodespacerange")[1]):
        table[bytes.fromhex(code.decode())] = bytes.fromhex(text.decode()).decode("utf-16-be")
    return table


class Marked:
    """What a sheet draws: each marked content's text and fill colour, and its artifacts."""

    def __init__(self, page: pikepdf.Page) -> None:
        maps = {name: cmap_of(font) for name, font in page.Resources.Font.items()}
        self.texts: dict[int, str] = {}
        self.colours: dict[int, tuple[float, ...]] = {}
        self.artifacts = 0
        mcid, font, colour = None, None, (0.0, 0.0, 0.0)
        for operands, op in pikepdf.parse_content_stream(page):
            op = str(op)
            if op == "BDC":
                mcid = int(operands[1].MCID)
                self.texts[mcid] = ""
            elif op == "BMC" and str(operands[0]) == "/Artifact":
                self.artifacts += 1
            elif op == "EMC":
                mcid = None
            elif op == "rg":
                colour = tuple(float(x) for x in operands)
            elif op == "Tf":
                font = maps[str(operands[0])]
            elif op == "Tj":
                assert mcid is not None, "text outside marked content"
                raw = bytes(operands[0])
                width = len(next(iter(font)))
                self.texts[mcid] += "".join(font[raw[i:i + width]] for i in range(0, len(raw), width))
                self.colours[mcid] = colour


def marked_kids(p: pikepdf.Dictionary) -> list[tuple[pikepdf.Dictionary, int]]:
    """A P element's marked contents: one on the element's page, or references to several."""
    return [(p.Pg, int(p.K))] if isinstance(p.K, int) else [(k.Pg, int(k.MCID)) for k in p.K]


def tagged_lines(pdf: bytes) -> list[list[str]]:
    """The letter's lines as the structure tree holds them: per Part, each P's text."""
    doc = pikepdf.open(io.BytesIO(pdf))
    marked = {page.objgen: Marked(page) for page in doc.pages}
    root = doc.Root.StructTreeRoot
    assert root.K.S == "/Document"
    parts = []
    for part in root.K.K:
        assert part.S == "/Part"
        lines = []
        for p in part.K:
            assert p.S == "/P" and p.P.objgen == part.objgen
            lines.append("".join(marked[page.objgen].texts[mcid] for page, mcid in marked_kids(p)))
        parts.append(lines)
    # Every marked content on every sheet belongs to the element the parent tree names: a P
    # that names it on that sheet.
    nums = root.ParentTree.Nums
    for i, page in enumerate(doc.pages):
        assert int(nums[2 * i]) == int(page.StructParents)
        elements = nums[2 * i + 1]
        assert len(elements) == len(marked[page.objgen].texts)
        for mcid, element in enumerate(elements):
            assert element.S == "/P" and element.P.S == "/Part"
            assert (page.objgen, mcid) in {(sheet.objgen, kid) for sheet, kid in marked_kids(element)}
    return parts


def normalized(lines: list[str]) -> list[str]:
    """Lines as pdftotext gives them: spaces (no-break ones too) collapsed, blank lines dropped."""
    return [" ".join(line.replace("\xa0", " ").split()) for line in lines if line.replace("\xa0", " ").strip()]


@pytest.fixture(scope="module")
def samples(tmp_path_factory: pytest.TempPathFactory, letters: dict[str, Path]) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("pdf")
    made = {"long-line.ltr": b"Letter;5,x\r\n" + b"0123456789" * 10000 + b"\r\nafter\r\n",
            "dots.ltr": b"Letter;5,x\r\n.GR graphic\r\n.EG eject\r\nplain .GR\r\n.XY other\r\n.FO foot\r\n"}
    paths = dict(letters)
    for name, data in made.items():
        paths[name] = folder / name
        paths[name].write_bytes(data)
    return paths


@pytest.mark.parametrize("name", ["memo.ltr", "welcome.ltr", "pages.ltr", "short.ltr", "empty.ltr", "long-line.ltr"])
def test_checks_of_others_and_the_text_format(viewer: str, samples: dict[str, Path], tmp_path: Path,
                                              name: str) -> None:
    letter = samples[name]
    pdf = pdf_of(viewer, str(letter))
    check = tool(["qpdf", "--check"], pdf, tmp_path)
    assert check.returncode == 0, check.stdout + check.stderr
    fonts = tool(["pdffonts"], pdf, tmp_path).stdout.splitlines()[2:]
    for row in fonts:
        assert re.search(r"CID TrueType\s+Custom\s+yes yes yes", row), row
    assert ("DejaVuSansMono" in fonts[0]) if fonts else name == "empty.ltr"

    pages = text_pages(viewer, letter)
    sheets = int(re.search(r"Pages:\s+(\d+)", tool(["pdfinfo"], pdf, tmp_path).stdout).group(1))
    longest = max((len(line) for page in pages for line in page), default=0)
    if longest <= 80:
        # No line wraps: one sheet per page, and each sheet's text is the page's.
        assert sheets == max(len(pages), 1)
        extracted = tool(["pdftotext", "-layout"], pdf, tmp_path, "-").stdout.split("\f")[:-1]
        assert len(extracted) == sheets
        for page, sheet in zip(pages, extracted):
            assert normalized(sheet.split("\n")) == normalized(page)
    else:
        assert sheets > len(pages)
    # Exactly, leading spaces and all: the structure tree's lines are the text's.
    assert tagged_lines(pdf) == [[line for line in page if line] for page in pages]


def test_long_line_wraps_over_sheets_with_nothing_lost(viewer: str, samples: dict[str, Path]) -> None:
    pdf = pikepdf.open(io.BytesIO(pdf_of(viewer, "--paper", "letter", str(samples["long-line.ltr"]))))
    line = "0123456789" * 10000
    drawn = [Marked(page) for page in pdf.pages]
    columns = len(drawn[0].texts[0]) // 66
    assert 80 <= columns <= 84
    assert len(pdf.pages) == math.ceil(len(line) / (columns * 66))
    assert "".join(d.texts[0] for d in drawn) == line
    # Every sheet but the first starts with a continued row, marked as an artifact.
    assert drawn[0].artifacts == 1 and all(d.artifacts == 1 for d in drawn[1:])


def test_dot_lines_set_apart_as_the_html_sets_them(viewer: str, samples: dict[str, Path]) -> None:
    pdf = pikepdf.open(io.BytesIO(pdf_of(viewer, str(samples["dots.ltr"]))))
    marked = Marked(pdf.pages[0])
    for mcid, text in marked.texts.items():
        brown = marked.colours[mcid] != (0.0, 0.0, 0.0)
        assert brown == text.startswith(SET_APART), text


def xmp_and_info(pdf: bytes) -> tuple[pikepdf.Pdf, dict[str, str], pikepdf.Dictionary]:
    doc = pikepdf.open(io.BytesIO(pdf))
    meta = doc.open_metadata()
    keys = ["pdfaid:part", "pdfaid:conformance", "dc:title", "pdf:Producer", "xmp:CreateDate", "xmp:ModifyDate"]
    xmp = {key: str(meta.get(key)) for key in keys}
    return doc, xmp, doc.trailer.Info


def test_pdfa_2a_rules(viewer: str, samples: dict[str, Path]) -> None:
    pdf = pdf_of(viewer, "--lang", "de-CH", str(samples["memo.ltr"]))
    doc, xmp, info = xmp_and_info(pdf)
    assert xmp["pdfaid:part"] == "2" and xmp["pdfaid:conformance"] == "A"
    assert xmp["dc:title"] == str(info.Title) == "memo.ltr"
    assert xmp["pdf:Producer"] == str(info.Producer)
    when = datetime.fromtimestamp(int(EPOCH), timezone.utc)
    assert xmp["xmp:CreateDate"] == xmp["xmp:ModifyDate"] == when.strftime("%Y-%m-%dT%H:%M:%SZ")
    assert str(info.CreationDate) == str(info.ModDate) == when.strftime("D:%Y%m%d%H%M%S+00'00'")
    root = doc.Root
    assert str(root.Lang) == "de-CH"
    assert root.MarkInfo.Marked is True and root.ViewerPreferences.DisplayDocTitle is True
    intent = root.OutputIntents[0]
    assert intent.S == "/GTS_PDFA1" and int(intent.DestOutputProfile.N) == 3
    assert intent.DestOutputProfile.read_bytes()[36:40] == b"acsp"
    assert root.Metadata.get("/Filter") is None
    # Nothing a PDF/A forbids: encryption, actions, JavaScript, filters but Flate.
    assert "/Encrypt" not in doc.trailer and "/ID" in doc.trailer
    for key in ("/OpenAction", "/AA", "/Names", "/AcroForm"):
        assert key not in root
    for obj in doc.objects:
        if isinstance(obj, pikepdf.Stream):
            assert obj.get("/Filter") in (None, pikepdf.Name.FlateDecode)
        if isinstance(obj, pikepdf.Dictionary):
            assert "/JS" not in obj and "/A" not in obj and obj.get("/Type") != "/Action"
    for page in doc.pages:
        assert page.Tabs == "/S" and "/AA" not in page


def test_embedded_fonts_draw_every_byte_of_every_code_page(viewer: str, tmp_path: Path) -> None:
    body = b"".join(bytes(b for b in range(row, row + 16) if b not in (10, 13, 26)) + b"\r\n"
                    for row in range(32, 256, 16))
    letter = tmp_path / "bytes.ltr"
    letter.write_bytes(b"Letter;5,x\r\n" + body)
    for page in CODE_PAGES:
        pdf = pdf_of(viewer, "-c", page, str(letter))
        expected = [line for line in text_pages(viewer, letter, "-c", page)[0] if line]
        assert tagged_lines(pdf) == [expected], page
        doc = pikepdf.open(io.BytesIO(pdf))
        for name, font in doc.pages[0].Resources.Font.items():
            cid_font = font.DescendantFonts[0]
            # An embedded one-byte CMap, each code its CID, naming the CIDFont's character collection.
            encoding = font.Encoding
            assert encoding.Type == "/CMap" and encoding.CMapName == "/" + re.search(
                rb"/CMapName /(\S+) def", encoding.read_bytes()).group(1).decode()
            assert re.search(rb"begincodespacerange\s*<00> <FF>\s*endcodespacerange\s*1 begincidrange\s*<00> <FF> 0",
                             encoding.read_bytes())
            for key in ("/Registry", "/Ordering"):
                assert encoding.CIDSystemInfo[key] == cid_font.CIDSystemInfo[key]
            assert encoding.CIDSystemInfo.Supplement <= cid_font.CIDSystemInfo.Supplement
            codes = cmap_of(font)
            program = ttLib.TTFont(io.BytesIO(cid_font.FontDescriptor.FontFile2.read_bytes()))
            assert str(font.BaseFont)[7] == "+"  # a subset
            gids = cid_font.CIDToGIDMap.read_bytes()
            widths = cid_font.W[1]
            order = program.getGlyphOrder()
            glyf, hmtx = program["glyf"], program["hmtx"]
            for code in range(1, len(gids) // 2):
                gid = int.from_bytes(gids[2 * code:2 * code + 2], "big")
                assert gid != 0, f"{page}: code {code} drawn as the missing glyph"
                glyph = glyf[order[gid]]
                character = codes[code.to_bytes(1, "big")]
                # A glyph with a shape, except where the character is a space.
                assert glyph.numberOfContours != 0 or not character.strip(), (page, character)
                scale = 1000 / program["head"].unitsPerEm
                assert abs(int(widths[code - 1]) - hmtx[order[gid]][0] * scale) <= 1


@pytest.mark.parametrize("title, shown", [
    (")(\\<>&\"'", ")(\\<>&\"'"),
    ("caf\xe9 \x01\x7f", "caf\xe9 \ufffd\ufffd"),
    ("Ω" * 300, "Ω" * 300),
])
def test_hostile_titles(tmp_path: Path, samples: dict[str, Path], title: str, shown: str) -> None:
    pdf = zavar_avo.render_bytes(samples["short.ltr"], format="pdf", title=title)
    assert tool(["qpdf", "--check"], pdf, tmp_path).returncode == 0
    _, xmp, info = xmp_and_info(pdf)
    assert str(info.Title) == xmp["dc:title"] == shown


def test_title_from_a_file_name_not_utf8(viewer: str, tmp_path: Path, samples: dict[str, Path]) -> None:
    name = os.fsencode(tmp_path) + b"/\xff<&>.ltr"
    shutil.copy(samples["short.ltr"], name)
    _, xmp, info = xmp_and_info(pdf_of(viewer, os.fsdecode(name)))
    assert str(info.Title) == xmp["dc:title"] == "\ufffd<&>.ltr"


@pytest.mark.parametrize("paper, env, size", [
    ("letter", {}, (612, 792)),
    ("a4", {}, (595.28, 841.89)),
    ("Legal", {}, (612, 1008)),
    (None, {"PAPERSIZE": "legal"}, (612, 1008)),
    (None, {"PAPERSIZE": "letter"}, (612, 792)),
])
def test_paper(viewer: str, samples: dict[str, Path], paper: str | None, env: dict[str, str],
               size: tuple[float, float]) -> None:
    args = ["--paper", paper] if paper else []
    doc = pikepdf.open(io.BytesIO(pdf_of(viewer, *args, str(samples["memo.ltr"]), env=env)))
    assert [float(x) for x in doc.pages[0].MediaBox] == [0, 0, *size]


@pytest.mark.parametrize("args, status, message", [
    (["-c", "raw"], 2, "a PDF needs to know what they stand for"),
    (["--paper", "quarto-ish"], 2, "invalid value 'quarto-ish' for --paper"),
    (["--lang", "en us"], 2, "invalid value 'en us' for --lang"),
    (["--lang", ""], 2, "empty value for --lang"),
])
def test_usage_errors(viewer: str, samples: dict[str, Path], args: list[str], status: int, message: str) -> None:
    run = view(viewer, "-t", "pdf", *args, str(samples["memo.ltr"]))
    assert run.returncode == status and message in run.stderr.decode() and run.stdout == b""


def test_no_letter_and_bad_epoch_write_nothing(viewer: str, samples: dict[str, Path]) -> None:
    run = view(viewer, "-t", "pdf", data=b"Lett")
    assert run.returncode == 1 and run.stdout == b"" and b"not a letter" in run.stderr
    bad = subprocess.run([viewer, "-t", "pdf", str(samples["memo.ltr"])], capture_output=True, check=False,
                         env={**os.environ, "SOURCE_DATE_EPOCH": "soon"})
    assert bad.returncode == 1 and bad.stdout == b"" and b"SOURCE_DATE_EPOCH" in bad.stderr


def test_refused_on_a_terminal(viewer: str, samples: dict[str, Path]) -> None:
    main, side = pty.openpty()
    try:
        run = subprocess.run([viewer, "-t", "pdf", str(samples["memo.ltr"])], stdout=side, stderr=subprocess.PIPE,
                             check=False)
        os.set_blocking(main, False)
        try:
            written = os.read(main, 4096)
        except BlockingIOError:
            written = b""
    finally:
        os.close(main)
        os.close(side)
    assert run.returncode == 1 and b"not written to a terminal" in run.stderr and written == b""


def test_same_bytes_from_every_host(viewer: str, samples: dict[str, Path], tmp_path: Path,
                                    monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("SOURCE_DATE_EPOCH", EPOCH)
    letter = samples["memo.ltr"]
    piped = pdf_of(viewer, str(letter))
    pdf_of(viewer, "-o", str(tmp_path / "o.pdf"), str(letter))
    pdf_of(viewer, "-O", str(tmp_path / "batch"), str(letter))
    results = zavar_avo.convert([letter], tmp_path / "python", format="pdf")
    assert [r.error for r in results] == [None] and results[0].output.endswith("memo.pdf")
    assert (tmp_path / "o.pdf").read_bytes() == piped
    assert (tmp_path / "batch" / "memo.pdf").read_bytes() == piped
    assert (tmp_path / "python" / "memo.pdf").read_bytes() == piped
    assert zavar_avo.render_bytes(letter, format="pdf") == piped
    # A page alone, as -p gives it.
    assert zavar_avo.render_bytes(letter, format="pdf", page=2, page_lines=20) == pdf_of(
        viewer, "-p", "2", "-l", "20", str(letter))


def test_auto_gives_the_bytes_of_the_page_found_named_in_every_host(viewer: str, tmp_path: Path,
                                                                     monkeypatch: pytest.MonkeyPatch) -> None:
    """-c auto draws each letter in the page its text shows, with that page's fonts: the same
    bytes as the page named, from the command, its batch and Python, one letter or many."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", EPOCH)
    (tmp_path / "in").mkdir()
    letters = []
    for name, data, page in PAGED_CASES:
        path = tmp_path / "in" / f"{name}.ltr"
        path.write_bytes(data)
        letters.append((path, page, pdf_of(viewer, "-c", page, str(path))))
    # A batch of several threads: pages first met at once, their fonts made side by side.
    batch = view(viewer, "-t", "pdf", "-c", "auto", "-v", "-q", "-j", "4", "-O", str(tmp_path / "batch"),
                 *(str(path) for path, _, _ in letters))
    assert batch.returncode == 0, batch.stderr
    converted = zavar_avo.convert([path for path, _, _ in letters], tmp_path / "python", format="pdf",
                                  charset="auto", jobs=4)
    assert [r.error for r in converted] == [None] * len(letters)
    for path, page, named in letters:
        assert pdf_of(viewer, "-c", "auto", str(path)) == named, page
        assert pdf_of(viewer, "-c", "auto", "-", data=path.read_bytes()) == pdf_of(viewer, "-c", page, "-",
                                                                                    data=path.read_bytes())
        assert (tmp_path / "batch" / f"{path.stem}.pdf").read_bytes() == named, page
        assert f"{path}: {page} " in batch.stderr.decode()  # -v names each choice
        assert (tmp_path / "python" / f"{path.stem}.pdf").read_bytes() == named, page
        assert zavar_avo.render_bytes(path, format="pdf", charset="auto") == named, page
        into = io.BytesIO()
        zavar_avo.render_into(path, into, format="pdf", charset="AUTO")
        assert into.getvalue() == named, page
    # The page found is the one drawn: the Polish letter read as the default page is another PDF.
    polish = letters[0]
    assert polish[1] != "cp437" and pdf_of(viewer, "-c", "cp437", str(polish[0])) != polish[2]


def test_same_bytes_whatever_the_threads(viewer: str, tmp_path: Path) -> None:
    """Streams are compressed on as many worker threads as processors are spare: none on one,
    one on two, two on more, fewer beside a batch's other jobs.  The bytes never change."""
    letter = tmp_path / "batches.ltr"
    # Many batches of objects, and a sheet's stream larger than one.
    letter.write_bytes(make_letter(80_000, 11) + b"0123456789" * 20_000 + b"\r\n" + make_letter(500, 12)[15:])

    def on(processors: set[int], *args: str) -> bytes:
        run = subprocess.run([viewer, "-t", "pdf", *args], capture_output=True, check=False,
                             env={**os.environ, "SOURCE_DATE_EPOCH": EPOCH},
                             preexec_fn=lambda: os.sched_setaffinity(0, processors))
        assert run.returncode == 0, run.stderr.decode()
        return run.stdout

    assert letter.stat().st_size > 4 * 512 * 1024  # the writer hands over half a megabyte at a time
    usable = sorted(os.sched_getaffinity(0))
    alone = on({usable[0]}, str(letter))
    for count in range(2, min(len(usable), 4) + 1):
        assert on(set(usable[:count]), str(letter)) == alone, f"on {count} processors"
    copies = []
    for i in range(3):
        copies.append(tmp_path / f"copy{i}.ltr")
        shutil.copyfile(letter, copies[-1])
    on(set(usable[:3]), "-j", "3", "-O", str(tmp_path / "batch"), *map(str, copies))
    for i in range(3):  # each titled by its own name
        assert (tmp_path / "batch" / f"copy{i}.pdf").read_bytes() == on({usable[0]}, str(copies[i]))
    check = tool(["qpdf", "--check"], alone, tmp_path)
    assert check.returncode == 0, check.stdout + check.stderr


def test_dated_by_the_file_without_source_date_epoch(viewer: str, samples: dict[str, Path], tmp_path: Path,
                                                      monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    letter = tmp_path / "dated.ltr"
    shutil.copy(samples["short.ltr"], letter)
    os.utime(letter, (1234567890, 1234567890))
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    first = subprocess.run([viewer, "-t", "pdf", str(letter)], capture_output=True, env=env, check=True).stdout
    assert zavar_avo.render_bytes(letter, format="pdf") == first
    _, xmp, info = xmp_and_info(first)
    assert str(info.CreationDate) == "D:20090213233130+00'00'" and xmp["xmp:CreateDate"] == "2009-02-13T23:31:30Z"


def test_python_refusals(samples: dict[str, Path]) -> None:
    with pytest.raises(ValueError, match="render_bytes"):
        zavar_avo.render(samples["memo.ltr"], format="pdf")
    with pytest.raises(ValueError, match="for paper"):
        zavar_avo.render_bytes(samples["memo.ltr"], format="pdf", paper="nope")
    with pytest.raises(ValueError, match="raw"):
        zavar_avo.render_bytes(samples["memo.ltr"], format="pdf", charset="raw")


@pytest.mark.skipif(os.environ.get("ZAVAR_SANITIZED") is not None, reason="resident sizes say nothing under ASan")
def test_memory_stays_bounded(viewer: str, tmp_path: Path) -> None:
    letter = tmp_path / "big.ltr"
    block = make_letter(2000, 7)[len(b"Letter;5,test\r\n"):]
    with letter.open("wb") as out:
        out.write(b"Letter;5,big\r\n")
        for _ in range(40_000_000 // len(block)):
            out.write(block)
    # Measured in a process of its own, whose only child is the viewer.
    measure = ("import resource, subprocess, sys\n"
               "run = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
               "print(run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", measure, viewer, "-t", "pdf", str(letter)], capture_output=True,
                         text=True, check=True).stdout.split()
    assert out[0] == "0"
    assert int(out[1]) < 64 * 1024  # kilobytes


def test_a_failed_read_gives_no_pdf(samples: dict[str, Path]) -> None:
    """A source that fails halfway raises; no document is returned as if it were whole."""
    data = samples["pages.ltr"].read_bytes()

    class Failing(io.RawIOBase):
        def __init__(self) -> None:
            self.at = 0

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:  # type: ignore[no-untyped-def]
            if self.at > len(data) // 2:
                raise OSError(5, "Input/output error")
            n = min(len(buffer), 4096, len(data) - self.at)
            buffer[:n] = data[self.at:self.at + n]
            self.at += n
            return n

    with pytest.raises(OSError, match="Input/output error"):
        zavar_avo.render_bytes(Failing(), format="pdf")


def cross_references(pdf: bytes) -> dict[int, tuple[int, int, int]]:
    """Every object's entry, read from the cross-reference streams as a reader follows them (from the
    last one through /Prev), the later entry winning: number -> (type, field 2, field 3)."""
    entries: dict[int, tuple[int, int, int]] = {}
    at: int | None = int(pdf[pdf.rindex(b"startxref") + len(b"startxref"):].split()[0])
    while at is not None:
        head = pdf[at:pdf.index(b"stream\n", at)]
        assert re.match(rb"\d+ 0 obj\n<</Type/XRef", head), head[:40]
        widths = [int(w) for w in re.search(rb"/W\[(\d+) (\d+) (\d+)\]", head).groups()]
        index = [int(n) for n in re.search(rb"/Index\[([\d ]+)\]", head).group(1).split()]
        length = int(re.search(rb"/Length (\d+)", head).group(1))
        assert b"/Predictor 12" in head and b"/Columns %d" % sum(widths) in head
        start = at + len(head) + len(b"stream\n")
        data = zlib.decompress(pdf[start:start + length])
        row, before, numbers = sum(widths) + 1, bytes(sum(widths)), []
        for first, count in zip(index[::2], index[1::2]):
            numbers += range(first, first + count)
        assert len(data) == row * len(numbers)
        for i, number in enumerate(numbers):
            assert data[i * row] == 2  # PNG's Up
            raw = bytes((a + b) & 0xFF for a, b in zip(data[i * row + 1:(i + 1) * row], before))
            before = raw
            fields, k = [], 0
            for width in widths:
                fields.append(int.from_bytes(raw[k:k + width], "big"))
                k += width
            entries.setdefault(number, (fields[0], fields[1], fields[2]))
        prev = re.search(rb"/Prev (\d+)", head)
        at = int(prev.group(1)) if prev else None
    return entries


def test_600_000_short_lines_keep_every_object_in_the_table(viewer: str, tmp_path: Path) -> None:
    """More objects than the writer keeps the places of in memory: the rest go to its spill
    file, and the cross-reference streams still name the place of every one, in the file or
    in an object stream."""
    lines = 600_000
    letter = tmp_path / "short-lines.ltr"
    letter.write_bytes(b"Letter;5,x\r\n" + b"a\r\n" * lines)
    pdf = pdf_of(viewer, str(letter))
    entries = cross_references(pdf)
    count = max(entries) + 1
    assert sorted(entries) == list(range(count)) and count > 600_000
    assert entries[0] == (0, 0, 0)
    misplaced = [n for n, (kind, where, _) in entries.items()
                 if kind == 1 and not pdf.startswith(b"%d 0 obj" % n, where)]
    assert misplaced == []
    # Each object stream lists its members, in the order the entries give.
    members: dict[int, list[int]] = {}
    for n, (kind, stream, index) in entries.items():
        if kind == 2:
            members.setdefault(stream, []).append((index, n))
    assert len(members) > 600_000 // 256
    doc = pikepdf.open(io.BytesIO(pdf))
    for stream, listed in list(members.items())[::97]:
        header = doc.get_object(stream, 0)
        assert header.Type == "/ObjStm" and entries[stream][0] == 1
        numbers = header.read_bytes()[:int(header.First)].split()[::2]
        assert [int(n) for n in numbers] == [n for _, n in sorted(listed)]
    sheets = math.ceil(lines / 66)
    assert re.search(rf"Pages:\s+{sheets}\n", tool(["pdfinfo"], pdf, tmp_path).stdout)
    last = tool(["pdftotext", "-f", str(sheets), "-l", str(sheets)], pdf, tmp_path, "-").stdout
    assert last.split() == ["a"] * (lines % 66)
