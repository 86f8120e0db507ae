"""The stand-in's Bce codec against the report format, and its upload numbers against the client's header."""

import base64
import re
import unittest
import urllib.parse

import support  # noqa: F401  (puts the service folder on the path)
import vocora_bce as bce


class ReportPayloadTest(unittest.TestCase):
    def test_the_one_item_example(self):
        payload = bce.report_payload([{"a": "b"}])
        self.assertEqual(payload.hex(" "), "09 00 01 0a 08 00 01 06 01 61 16 01 62 0b")
        self.assertEqual(base64.b64encode(payload).decode(), "CQABCggAAQYBYRYBYgs=")
        self.assertEqual(urllib.parse.quote(base64.b64encode(payload).decode(), safe=""), "CQABCggAAQYBYRYBYgs%3D")
        self.assertEqual(bce.read_report_payload(payload), [{"a": "b"}])

    def test_counts_and_lengths_at_their_bounds(self):
        cases = [
            # (item, bytes the encoding must contain)
            ({}, bytes.fromhex("0a080c0b")),
            ({"k%03d" % i: "" for i in range(127)}, bytes.fromhex("0a08007f")),
            ({"k%03d" % i: "" for i in range(128)}, bytes.fromhex("0a08010080")),
            ({"v": "x" * 255}, bytes.fromhex("16ff") + b"x" * 255),
            ({"v": "x" * 256}, bytes.fromhex("1700000100") + b"x" * 256),
        ]
        for item, expected in cases:
            with self.subTest(size=len(item), value=len(item.get("v", ""))):
                payload = bce.report_payload([item])
                self.assertIn(expected, payload)
                self.assertEqual(bce.read_report_payload(payload), [item])

    def test_keys_go_in_byte_order_of_their_utf8(self):
        payload = bce.report_payload([{"platform": "21", "data2": "x", "data10": "y", "app_version": "1", "名": "值"}])
        keys = re.findall(rb"\x06(.)(data10|data2|app_version|platform|\xe5\x90\x8d)", payload)
        self.assertEqual([k[1] for k in keys], [b"app_version", b"data10", b"data2", b"platform", "名".encode()])
        self.assertEqual(bce.read_report_payload(payload)[0]["名"], "值")

    def test_integers_take_the_shortest_form(self):
        for value, encoded in [(0, "0c"), (1, "0001"), (-128, "0080"), (127, "007f"), (128, "010080"),
                               (-32768, "018000"), (32768, "0200008000"), (-(1 << 31), "0280000000")]:
            with self.subTest(value=value):
                self.assertEqual(bce.int_value(value).hex(), encoded)
                self.assertEqual(bce.read_fields(bce.int_value(value)), {0: value})

    def test_large_tags_take_a_second_byte(self):
        self.assertEqual(bce.string_value("a", 19).hex(), "f61301" + "61")
        self.assertEqual(bce.read_fields(bce.fields({19: "a", 17: [1, 2], 3: 101})), {3: 101, 17: [1, 2], 19: b"a"})

    def test_bad_payloads_are_refused_with_their_codes(self):
        good = bce.report_payload([{"a": "b"}])
        cases = [
            ("cut short", good[:-3], bce.NOT_ENOUGH),
            ("bytes left over", good + b"\x00", bce.INVALID_VALUE),
            ("not a list", bytes.fromhex("0c"), bce.INVALID_VALUE),
            ("count beyond the data", bytes.fromhex("09027fffffff"), bce.INVALID_VALUE),
            ("value of another type", bytes.fromhex("0900010a0800010601611c0b"), bce.INVALID_VALUE),
            ("unknown type", bytes.fromhex("0d"), bce.INVALID_VALUE),
        ]
        for name, data, code in cases:
            with self.subTest(name):
                with self.assertRaises(bce.BceError) as raised:
                    bce.read_report_payload(data)
                self.assertEqual(raised.exception.code, code)

    def test_an_over_long_string_is_refused(self):
        with self.assertRaises(bce.BceError) as raised:
            bce.string_value(b"x" * (bce.MAX_STRING + 1))
        self.assertEqual(raised.exception.code, bce.INVALID_VALUE)


class HeaderTest(unittest.TestCase):
    """The upload framing of the stand-in is the one the client's header gives."""

    @classmethod
    def setUpClass(cls):
        if not support.NAMES_HEADER:
            raise unittest.SkipTest("no header (VOCORA_SERVICE_NAMES)")
        with open(support.NAMES_HEADER, encoding="utf-8") as f:
            text = f.read()
        cls.upload = text[text.index("namespace upload {"):]

    def enum(self, name):
        body = re.search(r"enum %s : \w+ \{(.*?)\};" % name, self.upload, re.S).group(1)
        return {m.group(1): int(m.group(2)) for m in re.finditer(r"k(\w+) = (-?\d+)", body)}

    def constant(self, name):
        return re.search(r"k%s = ([^;]+);" % re.escape(name), self.upload).group(1)

    def test_frame_numbers(self):
        self.assertEqual(self.constant("Version"), str(bce.VERSION))
        self.assertEqual(self.constant("MaxBody"), "(1u << 20) + 4096u")
        self.assertEqual(bce.MAX_BODY, (1 << 20) + 4096)
        self.assertEqual(self.constant("DefaultBlockSize"), "64u * 1024u")
        self.assertEqual(bce.DEFAULT_BLOCK, 64 * 1024)
        self.assertIn("{'V', 'C', 'U', 'P'}", self.constant("Magic[4]"))
        self.assertEqual(self.enum("Command"), {"ControlReq": bce.CONTROL_REQ, "ControlRsp": bce.CONTROL_RSP,
                                                "FileHead": bce.FILE_HEAD, "FileData": bce.FILE_DATA,
                                                "DataAck": bce.DATA_ACK, "Result": bce.RESULT})

    def test_tags(self):
        request = self.enum("ControlReqTag")
        camel = {name: "Req" + "".join(part.capitalize() for part in name.split("_")) for name in bce.REQ_TAGS}
        camel.update(sha1="ReqSha1", pid="ReqPid", qua="ReqQua", mid="ReqMid", des="ReqDes")
        self.assertEqual({camel[name]: tag for name, tag in bce.REQ_TAGS.items()}, request)
        self.assertEqual(self.enum("ControlRspTag"), {"RspCode": bce.RSP_CODE, "RspDescription": bce.RSP_DESCRIPTION,
                                                      "RspUrl": bce.RSP_URL, "RspSession": bce.RSP_SESSION,
                                                      "RspBlockSize": bce.RSP_BLOCK})
        self.assertEqual(self.enum("FileHeadTag"), {"HeadSession": bce.HEAD_SESSION, "HeadPid": bce.HEAD_PID,
                                                    "HeadSize": bce.HEAD_SIZE, "HeadSha1": bce.HEAD_SHA1,
                                                    "HeadPostfix": bce.HEAD_POSTFIX})
        self.assertEqual(self.enum("DataAckTag"), {"AckReceived": bce.ACK_RECEIVED})
        self.assertEqual(self.enum("ResultTag"), {"ResultCode": bce.RESULT_CODE, "ResultShareId": bce.RESULT_SHARE_ID,
                                                  "ResultDescription": bce.RESULT_DESCRIPTION,
                                                  "ResultUrl": bce.RESULT_URL})

    def test_server_codes(self):
        self.assertEqual(int(self.constant("CodeSizeMismatch")), bce.SIZE_MISMATCH)
        self.assertEqual(int(self.constant("CodeSha1Mismatch")), bce.SHA1_MISMATCH)


if __name__ == "__main__":
    unittest.main()
