"""`apply --keep`: only the fields given change; every other value and frame
of each file's old tag stays, converted to ID3v2.3 where it came from
another version, and the run is undone and applied again byte for byte."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mutagen.id3 import ID3  # noqa: E402

from cli_support import (CliTestCase, audio_of, frame, id3v1_block, id3v2_size,  # noqa: E402
                         read_bytes, run_cli, show, syncsafe, text_body, write_bytes)

PICTURE = bytes(range(256)) * 800  # 200 KB of image bytes
APIC = b"\x00image/png\x00\x03cover\x00" + PICTURE
USLT = b"\x00eng\x00la la la"
TXXX = b"\x00MusicBrainz Id\x00abc-123"
PRIV = b"com.example\x00\x01\x02\xff\x00"
ITUNNORM = b"\x00engiTunNORM\x00 0000031D 00000304"


def v23_tag(frames, padding=4096):
    body = frames + bytes(padding)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body


def v22_frame(frame_id, body):
    return frame_id.encode("ascii") + len(body).to_bytes(3, "big") + body


class KeepTest(CliTestCase):
    def with_tag(self, name, tag):
        path = self.fixture("plain.mp3", name)
        write_bytes(path, tag + read_bytes(path))
        return path

    def rich_v23(self, padding):
        kept = [frame("APIC", APIC), frame("USLT", USLT), frame("TXXX", TXXX),
                frame("PRIV", PRIV), frame("TPE2", text_body("Album Artist")),
                frame("COMM", ITUNNORM)]
        fields = [frame("TIT2", text_body("Old title")), frame("TPE1", text_body("Old artist")),
                  frame("COMM", b"\x00eng\x00my comment")]
        path = self.with_tag("rich.mp3", v23_tag(fields[0] + kept[0] + fields[1] + kept[1]
                                                 + kept[2] + kept[3] + fields[2] + kept[4]
                                                 + kept[5], padding))
        return path, kept

    def test_other_frames_and_fields_stay_byte_for_byte_and_undo(self):
        for padding in (4096, 0):  # in place, and a tag that must grow
            with self.subTest(padding=padding):
                path, kept = self.rich_v23(padding)
                before = read_bytes(path)
                code, _, err = run_cli("apply", "--keep", "--artist", "X", path)
                self.assertEqual(code, 0, err)
                after = read_bytes(path)
                tag = after[:id3v2_size(after)]
                self.assertEqual(tag[3], 3)
                for each in kept:
                    self.assertIn(each, tag)
                self.assertEqual(audio_of(after), audio_of(before))
                if padding:
                    self.assertEqual(len(after), len(before) + 128)  # in place, block added
                raw = ID3(path, translate=False, load_v1=False)
                self.assertEqual(len(raw.getall("APIC")), 1)
                self.assertEqual(raw.getall("APIC")[0].data, PICTURE)
                self.assertEqual(str(raw["TPE1"]), "X")
                self.assertEqual(str(raw["TIT2"]), "Old title")
                self.assertEqual(sorted(c.desc for c in raw.getall("COMM")), ["", "iTunNORM"])
                self.assertEqual(after[-128:], id3v1_block(title="Old title", artist="X",
                                                           comment="my comment"))
                # Ctrl+Z's twin: the file as it was, byte for byte; redo, as
                # the run left it.
                self.assertEqual(run_cli("undo")[0], 0)
                self.assertEqual(read_bytes(path), before)
                code, _, err = run_cli("redo")
                self.assertEqual(code, 0, err)
                self.assertEqual(read_bytes(path), after)
                self.assertEqual(run_cli("undo")[0], 0)
                os.remove(path)

    def test_other_versions_come_out_as_v23_with_the_same_picture(self):
        v24 = (frame("TIT2", text_body("Vier", 3), version=4)
               + frame("APIC", b"\x03image/png\x00\x03c\xc3\xb6ver\x00" + PICTURE, version=4)
               + frame("TXXX", b"\x03k\xc3\xa9y\x00v\xc3\xa4lue\x00", version=4)
               + frame("RVA2", b"track\x00\x01\x00\x00\x00", version=4)
               + frame("TDRC", text_body("2001-02-03", 3), version=4))
        body24 = v24 + bytes(64)
        p24 = self.with_tag("v24.mp3", b"ID3\x04\x00\x00" + syncsafe(len(body24)) + body24)
        v22 = (v22_frame("TT2", text_body("Zwei")) + v22_frame("PIC", b"\x00JPG\x03\x00" + PICTURE)
               + v22_frame("ULT", USLT) + v22_frame("TXX", TXXX) + v22_frame("CRM", b"x\x00y"))
        p22 = self.with_tag("v22.mp3", b"ID3\x02\x00\x00" + syncsafe(len(v22)) + v22)

        code, out, err = run_cli("apply", "--keep", "--dry-run", "--album", "A", p24, p22)
        self.assertEqual(code, 0, err)
        self.assertIn(p24 + ": ID3v1 and ID3v2; would leave out frames it cannot convert: RVA2",
                      out)
        self.assertIn(p22 + ": ID3v1 and ID3v2; would leave out frames it cannot convert: CRM",
                      out)
        self.assertIn("other frames in 2 files", out)

        code, out, err = run_cli("apply", "--keep", "--album", "A", p24, p22)
        self.assertEqual(code, 0, err)
        for path, title, mime in ((p24, "Vier", "image/png"), (p22, "Zwei", "image/jpeg")):
            raw = ID3(path, translate=False, load_v1=False)
            self.assertEqual(raw.version[:2], (2, 3), path)
            pictures = raw.getall("APIC")
            self.assertEqual(len(pictures), 1, path)
            self.assertEqual(pictures[0].data, PICTURE)
            self.assertEqual(pictures[0].mime, mime)
            self.assertEqual(str(raw["TIT2"]), title)
            self.assertEqual(str(raw["TALB"]), "A")
            self.assertNotIn("RVA2", raw)
            self.assertNotIn("CRM", read_bytes(path)[:id3v2_size(read_bytes(path))].decode(
                "latin-1"))
        self.assertEqual(ID3(p24, translate=False, load_v1=False).getall("APIC")[0].desc, "c\u00f6ver")
        self.assertEqual(str(ID3(p24, translate=False, load_v1=False)["TYER"]), "2001")
        txxx = ID3(p24, translate=False, load_v1=False).getall("TXXX")[0]
        self.assertEqual((txxx.encoding, txxx.desc, txxx.text), (1, "k\u00e9y", ["v\u00e4lue"]))
        self.assertEqual(ID3(p22, translate=False, load_v1=False).getall("USLT")[0].text, "la la la")
        self.assertEqual(ID3(p22, translate=False, load_v1=False).getall("TXXX")[0].text, ["abc-123"])

    def test_an_empty_value_empties_and_every_field_can_be_set(self):
        path, _ = self.rich_v23(4096)
        code, _, err = run_cli("apply", "--keep", "--title", "", "--composer", "C",
                               "--original-artist", "O", "--copyright", "(c)",
                               "--url", "http://x", "--encoded-by", "E", path)
        self.assertEqual(code, 0, err)
        tag = show(path)[0]["v2"]
        self.assertEqual(tag["Title"], "")
        self.assertEqual(tag["Artist"], "Old artist")
        self.assertEqual(tag["Comment"], "my comment")
        # The list of runs says what the run was given, the empty title too.
        code, out, _ = run_cli("runs")
        self.assertEqual(code, 0)
        self.assertIn('ID3v1: Title ""; ID3v2: Title "", EncodedBy "E", URL "http://x", '
                      'Copyright "(c)", Composer "C", OriginalArtist "O"; the other fields and '
                      'frames kept', out)
        for field, value in (("Composer", "C"), ("OriginalArtist", "O"), ("Copyright", "(c)"),
                             ("URL", "http://x"), ("EncodedBy", "E")):
            self.assertEqual(tag[field], value, field)

    def test_keep_needs_a_field(self):
        path, _ = self.rich_v23(4096)
        before = read_bytes(path)
        code, _, err = run_cli("apply", "--keep", path)
        self.assertEqual(code, 2)
        self.assertIn("--keep needs at least one field", err)
        self.assertEqual(read_bytes(path), before)


if __name__ == "__main__":
    unittest.main()
