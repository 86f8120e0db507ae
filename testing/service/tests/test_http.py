"""Every HTTP endpoint of the stand-in: the CGIs, the file hosts (ranges, digests, strict mode), the control port."""

import base64
import hashlib
import json
import os
import re
import socket
import unittest
import urllib.parse

import support
import vocora_bce as bce

TAIL = "&outCharset=utf-8&format=json"


def cgi(name, query=""):
    return "/fcgi-bin/%s?g_tk_openkey=12345%s%s" % (name, query, TAIL)


def form(**values):
    return "&".join("%s=%s" % (k, urllib.parse.quote(v.encode("gbk"), safe="")) for k, v in values.items()).encode()


class ApiTest(support.StandInTest):
    def get(self, name, query="", **kwargs):
        status, reply = self.service.get_json(cgi(name, query), **kwargs)
        self.assertEqual(status, 200, reply)
        return reply

    def post(self, path, body):
        status, headers, data = self.service.request(
            "api", "POST", path, body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200, data)
        return json.loads(data)

    def last(self):
        return self.service.requests()[-1]

    def test_song_info_gives_the_catalogue_song(self):
        for song in self.catalogue["songs"]:
            with self.subTest(song["name"]):
                reply = self.get("fcg_song_info", "&cantix_mid=%s&type=0" % song["mid"])
                self.assertEqual((reply["code"], reply["subcode"], reply["default"]), (0, 0, 0))
                data = reply["data"]
                self.assertEqual(data["strCantixMid"], song["mid"])
                for key in ("strFileMid", "strAccompanyFileMid", "strSongFileMid", "iHasCp", "lSongMask",
                            "iHasSegment", "iSegmentStartMs", "iSegmentEndMs", "iAdjust", "iStatus"):
                    self.assertEqual(data[key], song["info"][key], key)
                self.assertEqual(set(data["mapContent"]), {"CONTENT_LRC", "CONTENT_ZRC", "CONTENT_ROMA", "CONTENT_NOTE"})
                for key, text in song["content"].items():
                    self.assertEqual(data["mapContent"][key]["strContent"], text)
                self.assertTrue(data["mapContent"]["CONTENT_ZRC"]["strContent"])
                self.assertEqual(data["strHcContentPassBack"], song["pass_back"])
        roma = {s["name"]: bool(s["content"]["CONTENT_ROMA"]) for s in self.catalogue["songs"]}
        self.assertEqual(roma, {"Morning Scale": False, "Harbour Lights": True, "Short Test": False})
        self.assertNotEqual(self.get("fcg_song_info", "&cantix_mid=nosuch&type=0")["code"], 0)

    def test_album_id(self):
        self.assertEqual(self.get("fcg_album_id", "&cantix_mid=000vcDemo0001A")["data"]["albummid"], "000vcAlb00001b")
        self.assertNotEqual(self.get("fcg_album_id", "&cantix_mid=")["code"], 0)

    def test_cdn_info_names_the_cdn_listeners_and_this_run_s_key(self):
        data = self.get("fcg_cdn_info", "&iNetType=2&strOpenUDID=g1&vctDomain=")["data"]
        self.assertEqual(data["vctServer"], [self.service.url(n, "/") for n in ("cdn1", "cdn2", "cdn3")])
        self.assertEqual(data["vkey"], self.service.vkey)
        self.assertEqual((data["strCantixPrefix"], data["strCantixSuffix"], data["strTestFileWifi"]),
                         ("VA", ".aac", "vocora_cdn_test.dat"))
        self.assertEqual(data["iFromTag"], self.catalogue["cdn"]["iFromTag"])
        self.service.control("POST", "config", {"cdn_servers": ["cdn3", "cdn1"]})
        data = self.get("fcg_cdn_info", "&iNetType=2&strOpenUDID=g1&vctDomain=")["data"]
        self.assertEqual(data["vctServer"], [self.service.url("cdn3", "/"), self.service.url("cdn1", "/")])

    def test_rank_from_the_score_table(self):
        table = self.catalogue["songs"][0]["score_table"]
        cases = [(0, 0, 0), (table[4] + 1, 50, 0), (table[-1] + 1, 100, 1)]
        for total, rank, champion in cases:
            with self.subTest(total=total):
                data = self.get("fcg_rank_beat", "&method=get_tips&avg_score=80&total_score=%d&cantix_mid=000vcDemo0001A"
                                % total)["data"]
                self.assertEqual((data["score_rank"], data["is_champion"]), (rank, champion))
                self.assertIn("%d%%" % rank, data["tips"])
        self.assertNotEqual(self.get("fcg_rank_beat", "&method=other&cantix_mid=000vcDemo0001A")["code"], 0)

    def test_web_key_for_a_known_login_only(self):
        user = self.catalogue["users"][0]
        query = "&uid=%s&openid=%s&openkey=%s" % (user["muid"], user["openid"], user["openkey"])
        data = self.get("fcg_login_web", query)["data"]
        self.assertTrue(data["wkey"])
        self.assertEqual((data["wkey_expire_in"], data["wkey_renewal_after"]), (7200, 3600))
        self.assertEqual(self.get("fcg_login_web", query)["data"]["wkey"], data["wkey"])
        bad = self.get("fcg_login_web", "&uid=%s&openid=%s&openkey=wrong" % (user["muid"], user["openid"]))
        self.assertEqual((bad["code"], bad["subcode"]), (1, -100))

    def test_finance_of_the_cookie_s_user(self):
        user = self.catalogue["users"][1]
        cookie = "ver=5.12.38.0; qua=V1_PC_KG_5.12.38_0_VCR; openid=%s; openkey=k" % user["openid"]
        reply = self.get("fcg_user_finance", headers={"Cookie": cookie})
        self.assertEqual((reply["data"]["flowernum"], reply["data"]["gemnum"]), (user["flowernum"], user["gemnum"]))
        self.assertEqual(self.last()["cookies"]["openid"], user["openid"])
        self.assertEqual(self.get("fcg_user_finance")["subcode"], -100)

    def test_server_configuration(self):
        data = self.get("fcg_server_conf")["data"]
        self.assertEqual(data["Upload"]["BackupIp0"], "127.0.0.1:%d" % self.service.ports["upload2"])
        self.assertTrue(data["PcConfig"]["SearchUrl"].startswith(self.service.url("api", "/pcclient/")))
        self.service.control("POST", "config", {"server_conf": {"PcConfig": {"frequency": "5"}, "Extra": {"a": "b"}}})
        data = self.get("fcg_server_conf")["data"]
        self.assertEqual((data["PcConfig"]["frequency"], data["Extra"]["a"]), ("5", "b"))
        self.assertIn("SearchUrl", data["PcConfig"])

    def test_suggestions_match_title_and_singer_prefixes(self):
        for key, expected in [("har", ["Harbour Lights"]), ("Vocora", ["Vocora Choir"]), ("zzz", []), ("", []),
                              ("M", ["Morning Scale"])]:
            with self.subTest(key=key):
                self.assertEqual(self.get("fcg_suggest", "&key=" + urllib.parse.quote(key))["data"]["list"], expected)

    def test_update_check_and_its_package(self):
        query = "?method=check_update&module_name=pc_cv&channel=offical&packet_version=5.12.38.0&os_info=6.1" \
                "&is_gray=0&uid=vcUser0001"
        status, reply = self.service.get_json("/fcgi-bin/fcg_cv_update" + query + TAIL)
        rsp = reply["data"]["rsp"]
        self.assertEqual(rsp["update_type"], 0)
        self.service.control("POST", "config", {"update": {"update_type": 2, "packet_version": "9.0.0.1"}})
        status, reply = self.service.get_json("/fcgi-bin/fcg_cv_update" + query + TAIL)
        rsp = reply["data"]["rsp"]
        self.assertEqual((rsp["update_type"], rsp["packet_version"]), (2, "9.0.0.1"))
        for key in ("download_url", "packet_desc", "packet_hash", "packet_name", "packet_size", "release_type"):
            self.assertIn(key, rsp)
        path = urllib.parse.urlsplit(rsp["download_url"]).path
        status, headers, body = self.service.request("dl", "GET", path)
        self.assertEqual((status, hashlib.md5(body).hexdigest(), len(body)), (200, rsp["packet_hash"], rsp["packet_size"]))

    def test_log_upload_checks_the_digest_and_stores_the_file(self):
        data = b"PK\x03\x04 a zipped log" * 50
        body = form(data=base64.b64encode(data).decode(), ReportType="stuck_log", md5=hashlib.md5(data).hexdigest(),
                    filename="../vocora log.zip")
        self.assertEqual(self.post(cgi("fcg_crash_report"), body)["code"], 0)
        entry = self.last()
        self.assertTrue(entry["md5_ok"])
        self.assertEqual(entry["form"]["ReportType"], "stuck_log")
        self.assertEqual(os.path.dirname(entry["stored"]), os.path.join(self.service.dir, "logs"))
        with open(entry["stored"], "rb") as f:
            self.assertEqual(f.read(), data)
        bad = form(data=base64.b64encode(data).decode(), ReportType="sdk_log", md5="0" * 32, filename="x.zip")
        self.assertNotEqual(self.post(cgi("fcg_crash_report"), bad)["code"], 0)
        self.assertFalse(self.last()["md5_ok"])

    def test_work_detail_and_the_work_files(self):
        for work in self.catalogue["works"]:
            with self.subTest(work["shareid"]):
                data = self.get("fcg_work_detail", "&shareid=" + work["shareid"])["data"]
                for key in ("uid", "content", "cantix_mid", "singer_name", "song_name", "singer_id"):
                    self.assertEqual(data[key], work[key])
                self.assertEqual(bool(data["playurl_video"]), bool(work["video"]))
                for url in filter(None, (data["playurl"], data["playurl_video"])):
                    status, _, body = self.service.request("dl", "GET", urllib.parse.urlsplit(url).path)
                    self.assertEqual(status, 200)
                    self.assertGreater(len(body), 1000)
        self.assertNotEqual(self.get("fcg_work_detail", "&shareid=")["code"], 0)

    def test_room_requests(self):
        self.service.control("POST", "config", {"room_info_code": -23225, "kick_retry_codes": [-23224, -23224, 0],
                                                "heartbeat_interval": 12, "device_switch_status": 1})
        self.assertEqual(self.get("fcg_room_info", "&roomid=r1")["code"], -23225)
        codes = [self.get("fcg_room_kick_retry", "&roomid=r1&anchorid=a1&uid=u&key=k")["code"] for _ in range(4)]
        self.assertEqual(codes, [-23224, -23224, 0, 0])
        self.assertEqual(self.get("fcg_room_heartbeat", "&roomid=r1&type=0&visitor=1")["data"]["iHeartBeatInterval"], 12)
        self.assertEqual(self.get("fcg_room_device_switch", "&roomid=r1&anchorid=a1&ispc=1")["data"]["iSwitchStatus"], 1)
        self.assertEqual(self.get("fcg_room_exit_av", "&roomid=r1&anchorid=a1")["code"], 0)
        push = self.get("fcg_room_push_url", "&roomid=r1")["data"]
        self.assertTrue(push["strUrl"].startswith("rtmp://127.0.0.1"))
        self.assertEqual(push["strCode"], "vocora-demo-r1")

        song = self.get("fcg_room_song", "&method=get_cur_song&show_id=s1&room_id=r1")["data"]
        self.assertEqual(len(song), 19)  # the room song fields besides code and subcode
        self.assertEqual(song["state"], 3)
        self.get("fcg_room_song", "&method=op_song&show_id=s1&room_id=r1&song_id=000vcDemo0002B&state=1&req_ts=1"
                                  "&video_ts=10&banzou_ts=20")
        song = self.get("fcg_room_song", "&method=get_cur_song&show_id=s1&room_id=r1")["data"]
        self.assertEqual((song["state"], song["strSongname"], song["strMid"], song["banzoutimestamp"]),
                         (1, "Harbour Lights", "000vcDemo0002B", 20))
        self.assertNotEqual(self.get("fcg_room_song", "&method=other&room_id=r1")["code"], 0)

    def test_work_play_count_answers_jsonp(self):
        path = cgi("fcg_work_play_count", "&callback=jsoncallback&shareid=S00000000000000A1&ptime=10")
        for count in (1, 2):
            status, headers, body = self.service.request("api", "GET", path)
            self.assertTrue(body.startswith(b"jsoncallback({"))
            self.assertEqual(json.loads(body[len("jsoncallback("):-1])["data"]["count"], count)

    def test_picture_pre_upload_and_upload(self):
        picture = b"\xff\xd8\xff\xe0 a cover picture \xff\xd9"
        md5 = hashlib.md5(picture).hexdigest()
        self.assertEqual(self.get("fcg_image", "&method=preupload&img_md5=" + md5)["data"],
                         {"img_url": "", "img_exist": 0})
        query = "&method=upload&file_size=%d&img_md5=%s&img_url=" % (len(picture), md5)
        url = self.post(cgi("fcg_image", query), form(img_data=base64.b64encode(picture).decode()))["data"]["img_url"]
        self.assertTrue(self.last()["image_ok"])
        self.assertEqual(self.get("fcg_image", "&method=preupload&img_md5=" + md5)["data"], {"img_url": url, "img_exist": 1})
        status, _, body = self.service.request("img", "GET", urllib.parse.urlsplit(url).path)
        self.assertEqual((status, body), (200, picture))
        wrong = "&method=upload&file_size=%d&img_md5=%s&img_url=" % (len(picture) + 1, md5)
        self.assertNotEqual(self.post(cgi("fcg_image", wrong), form(img_data=base64.b64encode(picture).decode()))["code"], 0)

    def test_feedback_form_is_read_as_gbk(self):
        self.assertEqual(self.post(cgi("fcg_feedback"), form(content="很好听", title="用户反馈"))["code"], 0)
        self.assertEqual(self.last()["form"], {"content": "很好听", "title": "用户反馈"})

    def test_reports_decode_to_their_items(self):
        items = [{"platform": "21", "os_version": "6.1.0-0, Linux", "app_version": "5.12.38.0", "device_info": "0" * 32,
                  "qua": "V1", "key": "值"}, {"data1": "3", "data9": "x" * 300}]
        payload = urllib.parse.quote(base64.b64encode(bce.report_payload(items)).decode(), safe="")
        for path in ("/fcgi-bin/fcg_cvdc_report?", "/fcgi-bin/fcg_pctech_report?"):
            with self.subTest(path):
                self.post(path, ("data=%s&g_tk_openkey=5381" % payload).encode())
                entry = self.last()
                self.assertEqual(entry["items"], items)
                self.assertEqual(entry["form"]["g_tk_openkey"], "5381")
        # The uninstaller's report is a GET whose values are not encoded.
        raw = (b"GET /fcgi-bin/fcg_cvdc_report?platform=21&os_version=6.1.0-0, Linux&app_version=5.12.38.0"
               b"&device_info=ABC&qua=V1&type=100&cmd=uninstall HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = support.raw_exchange(self.service.ports["api"], raw)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply)
        self.assertEqual(self.last()["items"], [{"platform": "21", "os_version": "6.1.0-0, Linux",
                                                 "app_version": "5.12.38.0", "device_info": "ABC", "qua": "V1",
                                                 "type": "100", "cmd": "uninstall"}])
        bad = "data=%s" % urllib.parse.quote(base64.b64encode(b"\x09\x05").decode(), safe="")
        self.assertNotEqual(self.post("/fcgi-bin/fcg_cvdc_report?", bad.encode())["code"], 0)
        self.assertIn("bce_error", self.last())

    def test_statistics_forms_become_records(self):
        body = ("data_type=25&version=1&uin=0&guid=g&method=0&data=1&data2=108&data3=108&data4=404"
                "&reserve6=http%3A%2F%2Fh%2Fa&reserve7=HTTP%2F1.1+404&reserve8=").encode()
        self.post("/fcgi-bin/player_stat.fcg?pcachetime=1700000000", body)
        entry = self.last()
        self.assertEqual(entry["query"], {"pcachetime": "1700000000"})
        self.assertEqual(entry["records"][0]["reserve6"], "http://h/a")
        self.assertEqual(entry["records"][0]["reserve7"], "HTTP/1.1 404")
        body = ("appid=1&releaseversion=5.12&build=38&qua=V1&touin=m&frequency=1&device=d"
                "&key=commandid,resultcode,tmcost,detail,stime&1_1=play&2_1=stop&1_2=0&2_2=7&1_3=10&2_3=20"
                "&1_4=a+b&2_4=c&1_5=100&2_5=200").encode()
        self.post("/w.cgi", body)
        entry = self.last()
        self.assertEqual(entry["records"], [
            {"commandid": "play", "resultcode": "0", "tmcost": "10", "detail": "a b", "stime": "100"},
            {"commandid": "stop", "resultcode": "7", "tmcost": "20", "detail": "c", "stime": "200"}])
        self.assertEqual(entry["head"]["touin"], "m")
        self.assertEqual(entry["body"], body.decode())

    def test_unknown_requests_and_keys_are_flagged(self):
        status, reply = self.service.get_json(cgi("fcg_no_such_thing"))
        self.assertEqual(status, 404)
        self.assertTrue(self.last()["unknown"])
        self.get("fcg_album_id", "&cantix_mid=000vcDemo0001A&surprise=1")
        self.assertEqual(self.last()["unknown_keys"], ["surprise"])
        status, _, _ = self.service.request("api", "POST", cgi("fcg_song_info", "&cantix_mid=x"), body=b"")
        self.assertEqual(status, 404)

    def test_queries_are_read_as_utf8_or_else_as_gbk(self):
        for encoded in ("%E6%B8%AF%E5%8F%A3", "%B8%DB%BF%DA"):
            with self.subTest(encoded):
                self.get("fcg_suggest", "&key=" + encoded)
                self.assertEqual(self.last()["query"]["key"], "港口")

    def test_pages_and_double_slashes(self):
        status, headers, body = self.service.request("api", "GET", "/pcclient/searchresult.html?keyword=a&type=0")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        status, reply = self.service.get_json("//fcgi-bin//fcg_album_id?cantix_mid=000vcDemo0001A")
        self.assertEqual(reply["data"]["albummid"], "000vcAlb00001b")
        self.assertEqual(self.last()["path"], "/fcgi-bin/fcg_album_id")

    def test_the_demo_pages_speak_the_page_command_bridge(self):
        for path in ("/pcclient/suggest.html", "/pcclient/feeds.html", "/pcclient/recommendzhubo.html",
                     "/pcclient/localrecord.html", "/pcclient/order.html?mod=orderlist",
                     "/pcclient/personal.html?uid=1", "/pcclient/published.html?mediaid=S1", "/pc_login"):
            with self.subTest(path):
                status, headers, body = self.service.request("api", "GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-type"].startswith("text/html"))
                self.assertIn(b"vocora.js", body)
        status, headers, body = self.service.request("api", "GET", "/pcclient/vocora.js")
        self.assertIn(b"ClientInterfaceForWeb", body)
        self.assertIn(b'value: "1074"', body)
        # Only the folder's own files are pages: a name that climbs out gets the generic page.
        status, headers, body = self.service.request("api", "GET", "/pcclient/../vocora_service.py")
        self.assertNotIn(b"import", body)

    def test_the_demo_pages_bring_their_own_look(self):
        # Every page is styled by the folder's stylesheet, and every picture a page or the stylesheet names is
        # served from the folder, with its type: nothing comes from outside the machine.
        names = set()
        for path in ("/pcclient/suggest.html", "/pcclient/localrecord.html", "/pcclient/order.html", "/pc_login",
                     "/pcclient/vocora.css", "/pcclient/vocora.js"):
            with self.subTest(path):
                status, headers, body = self.service.request("api", "GET", path)
                self.assertEqual(status, 200)
                text = body.decode("utf-8")
                if path.endswith(".html") or path == "/pc_login":
                    self.assertIn("vocora.css", text)
                self.assertNotRegex(text, r"(src|href)=\"(https?:)?//")
                names.update(re.findall(r"[\w-]+\.svg", text))
        self.assertIn("cover-1.svg", names)
        for name in sorted(names):
            with self.subTest(name):
                status, headers, body = self.service.request("api", "GET", "/pcclient/" + name)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "image/svg+xml")
                self.assertTrue(body.startswith(b"<svg"))
        status, headers, body = self.service.request("api", "GET", "/pcclient/vocora.css")
        self.assertTrue(headers["content-type"].startswith("text/css"))

    def test_the_login_page_signs_in_the_catalogues_demo_user(self):
        status, headers, body = self.service.request("api", "GET", "/pc_login")
        self.assertEqual(status, 200)
        text = body.decode("utf-8")
        self.assertIn('id="demo-login"', text)
        self.assertNotIn("/*DEMO_USER*/", text)
        start = text.index("var vocoraDemoUser = ") + len("var vocoraDemoUser = ")
        record, _ = json.JSONDecoder().raw_decode(text[start:])
        user = support.catalogue()["users"][0]
        self.assertEqual((record["openid"], record["openkey"], record["muid"], record["opentype"]),
                         (user["openid"], user["openkey"], user["muid"], user["opentype"]))
        self.assertIsInstance(record["uid"], int)
        self.assertEqual(record["userinfo"]["login_uid"], user["muid"])
        self.assertEqual(record["userinfo"]["nick"], user["nick"])
        # The record it sends is one the web-key CGI takes.
        status, reply = self.service.get_json("/fcgi-bin/fcg_login_web?uid=%s&openid=%s&openkey=%s" % (
            record["userinfo"]["login_uid"], record["openid"], record["openkey"]))
        self.assertEqual(reply["code"], 0)
        self.assertTrue(reply["data"]["wkey"])

    def test_the_log_holds_what_was_asked_and_answered(self):
        self.get("fcg_album_id", "&cantix_mid=000vcDemo0001A", headers={"Cookie": "ver=1; qua=Q; muid=m1"})
        entry = self.last()
        self.assertEqual((entry["listener"], entry["method"], entry["path"], entry["status"]),
                         ("api", "GET", "/fcgi-bin/fcg_album_id", 200))
        self.assertEqual(entry["query"], {"g_tk_openkey": "12345", "cantix_mid": "000vcDemo0001A",
                                          "outCharset": "utf-8", "format": "json"})
        self.assertEqual(entry["cookies"], {"ver": "1", "qua": "Q", "muid": "m1"})
        self.assertEqual(entry["headers"]["Cookie"], "ver=1; qua=Q; muid=m1")
        self.assertGreater(entry["bytes_sent"], 0)
        self.assertIsNone(entry["fault"])
        seq = entry["seq"]
        self.get("fcg_suggest", "&key=a")
        self.assertEqual([e["path"] for e in self.service.requests(seq)], ["/fcgi-bin/fcg_suggest"])
        self.service.control("POST", "reset")
        self.assertEqual(self.service.requests(), [])


class FilesTest(support.StandInTest):
    def track(self):
        song = self.catalogue["songs"][0]
        entry = song["files"]["accompany"]
        with open(os.path.join(support.CATALOGUE, "cdn", entry["name"]), "rb") as f:
            return entry["path"], f.read()

    def test_a_two_byte_range_gives_the_size_and_the_digest(self):
        path, data = self.track()
        for listener in ("dl", "cdn1", "cdn2", "cdn3"):
            with self.subTest(listener):
                status, headers, body = self.service.request(listener, "GET", path + "?vkey=k&guid=g&fromtag=1",
                                                             headers={"Range": "bytes=0-1"})
                self.assertEqual(status, 206)
                self.assertEqual(headers["content-range"], "bytes 0-1/%d" % len(data))
                self.assertEqual(headers["server-md5"], hashlib.md5(data).hexdigest())
                self.assertEqual(body, data[:2])

    def test_ranges(self):
        path, data = self.track()
        n = len(data)
        cases = [("bytes=100-199", 206, data[100:200], "bytes 100-199/%d" % n),
                 ("bytes=%d-" % (n - 10), 206, data[-10:], "bytes %d-%d/%d" % (n - 10, n - 1, n)),
                 ("bytes=-5", 206, data[-5:], "bytes %d-%d/%d" % (n - 5, n - 1, n)),
                 ("bytes=10-%d" % (n + 100), 206, data[10:], "bytes 10-%d/%d" % (n - 1, n)),
                 ("bytes=%d-" % n, 416, b"", "bytes */%d" % n),
                 ("bytes=5-2", 416, b"", "bytes */%d" % n),
                 ("pieces=1-2", 416, b"", "bytes */%d" % n)]
        for value, status, body, content_range in cases:
            with self.subTest(value):
                got_status, headers, got_body = self.service.request("cdn1", "GET", path, headers={"Range": value})
                self.assertEqual((got_status, got_body, headers.get("content-range")), (status, body, content_range))
        status, headers, body = self.service.request("cdn1", "GET", path)
        self.assertEqual((status, body, headers["server-md5"]), (200, data, hashlib.md5(data).hexdigest()))
        status, headers, body = self.service.request("cdn1", "HEAD", path)
        self.assertEqual((status, body, headers["content-length"]), (200, b"", str(n)))

    def test_the_default_host_serves_double_slash_paths(self):
        path, data = self.track()
        status, _, body = self.service.request("dl", "GET", "/" + path)
        self.assertEqual((status, body), (200, data))

    def test_files_a_test_puts_in_the_state_folder(self):
        data = bytes(range(256)) * 40
        os.makedirs(os.path.join(self.service.dir, "files", "sub"), exist_ok=True)
        with open(os.path.join(self.service.dir, "files", "sub", "a.m4a"), "wb") as f:
            f.write(data)
        with open(os.path.join(self.service.dir, "secret"), "wb") as f:
            f.write(b"not served")
        for listener in ("dl", "cdn1", "cdn2", "cdn3"):
            with self.subTest(listener):
                status, _, body = self.service.request(listener, "GET", "/files/sub/a.m4a")
                self.assertEqual((status, body), (200, data))
                status, headers, body = self.service.request(listener, "GET", "/files/sub/a.m4a",
                                                             headers={"Range": "bytes=100-"})
                self.assertEqual((status, body, headers["content-range"]),
                                 (206, data[100:], "bytes 100-%d/%d" % (len(data) - 1, len(data))))
        # Only files below files/, only on the file hosts.
        for listener, path in (("dl", "/files/../secret"), ("dl", "/files/%2e%2e/secret"), ("dl", "/files/sub"),
                               ("dl", "/files/"), ("img", "/files/sub/a.m4a")):
            with self.subTest(path):
                status, _, _ = self.service.request(listener, "GET", path)
                self.assertEqual(status, 404)
        # The faults apply to them as to every file.
        self.service.fault(mode="cut", bytes=1000, listener="cdn1")
        with self.assertRaises(Exception):
            self.service.request("cdn1", "GET", "/files/sub/a.m4a")
        self.assertTrue(support.wait_until(lambda: self.service.requests()[-1].get("bytes_sent") == 1000))

    def test_every_catalogue_file_is_served_with_its_digest(self):
        for group, listener in (("cdn", "cdn2"), ("img", "img")):
            for path, relative in self.catalogue["served"][group].items():
                with self.subTest(path):
                    status, headers, body = self.service.request(listener, "GET", path + "?v=1")
                    self.assertEqual(status, 200)
                    self.assertEqual(hashlib.md5(body).hexdigest(), self.catalogue["files"][relative]["md5"])
                    self.assertEqual(headers["server-md5"], self.catalogue["files"][relative]["md5"])

    def test_pictures(self):
        album = "000vcAlb00001b"
        status, headers, body = self.service.request("img", "GET", "/music/photo/mid_album_500/1/b/%s.jpg" % album)
        self.assertEqual((status, headers["content-type"], body[:2]), (200, "image/jpeg", b"\xff\xd8"))
        sizes = {}
        for size in ("100", "640"):
            status, _, body = self.service.request("img", "GET", "/head/vcUser0001/%s?v=1" % size)
            self.assertEqual(status, 200)
            sizes[size] = len(body)
        self.assertGreater(sizes["640"], sizes["100"])
        self.assertEqual(self.service.request("img", "GET", "/cover/room.jpg")[0], 200)

    def test_nothing_else_is_served(self):
        for listener, path in [("cdn1", "/catalogue.json"), ("cdn1", "/../catalogue.json"), ("img", "/head/nobody/100"),
                               ("dl", "/cdn/VAvcA0001A.aac"), ("img", "/upload/00.jpg")]:
            with self.subTest(path):
                self.assertEqual(self.service.request(listener, "GET", path)[0], 404)


class StrictTest(support.StandInTest):
    extra = ("--strict",)

    def test_tracks_need_the_key_the_device_and_the_tag(self):
        song = self.catalogue["songs"][0]
        fromtag = str(self.catalogue["cdn"]["iFromTag"])
        good = {"vkey": self.service.vkey, "guid": "0123456789ABCDEF", "fromtag": fromtag}
        cases = [("all there", {}, 200), ("no vkey", {"vkey": None}, 403), ("wrong vkey", {"vkey": "x"}, 403),
                 ("no guid", {"guid": None}, 403), ("empty guid", {"guid": ""}, 403),
                 ("no fromtag", {"fromtag": None}, 403), ("wrong fromtag", {"fromtag": "1"}, 403)]
        for name, change, status in cases:
            query = dict(good)
            query.update(change)
            target = song["files"]["song"]["path"] + "?" + "&".join(
                "%s=%s" % (k, v) for k, v in query.items() if v is not None)
            with self.subTest(name):
                for listener in ("cdn1", "dl"):
                    self.assertEqual(self.service.request(listener, "GET", target)[0], status)
        test_file = "/vocora_cdn_test.dat"
        self.assertEqual(self.service.request("cdn3", "GET", test_file)[0], 403)
        self.assertEqual(self.service.request("cdn3", "GET", test_file + "?" + urllib.parse.urlencode(good))[0], 200)
        # Works and packages are fetched by the address the service gave, without a key.
        self.assertEqual(self.service.request("dl", "GET", self.catalogue["works"][0]["audio"])[0], 200)
        refused = [e.get("refused") for e in self.service.requests() if e["path"] == test_file]
        self.assertEqual(refused, [["vkey", "guid", "fromtag"], None])


class ControlTest(support.StandInTest):
    def test_ports_json_lists_only_loopback_and_every_listener_answers_there(self):
        doc = self.service.ports_doc
        self.assertEqual(doc["host"], "127.0.0.1")
        self.assertEqual(set(doc["listeners"]), {"api", "img", "dl", "cdn1", "cdn2", "cdn3", "upload1", "upload2",
                                                 "control", "live", "rtmp", "rtmp_control", "rtmp_hooks"})
        self.assertEqual({entry["host"] for entry in doc["listeners"].values()}, {"127.0.0.1"})
        self.assertEqual(len({entry["port"] for entry in doc["listeners"].values()}), 13)
        # Bound to 127.0.0.1 itself, not to every address.
        listening = set()
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                if state == "0A":
                    listening.add((local.split(":")[0], int(local.split(":")[1], 16)))
        for entry in doc["listeners"].values():
            self.assertIn(("0100007F", entry["port"]), listening)
            self.assertNotIn(("00000000", entry["port"]), listening)

    def test_config_and_faults_refuse_what_they_do_not_know(self):
        self.assertEqual(self.service.control("POST", "config", {"no_such_setting": 1})[0], 400)
        self.assertEqual(self.service.control("POST", "faults", {"mode": "explode"})[0], 400)
        self.assertEqual(self.service.control("POST", "faults", {"mode": "delay", "listener": "control"})[0], 400)
        self.assertEqual(self.service.control("POST", "faults", {"mode": "refuse"})[0], 400)
        self.assertEqual(self.service.control("GET", "nothing")[0], 404)

    def test_faults_are_listed_and_cleared(self):
        first = self.service.fault(mode="delay", ms=1, listener="api", times=2)
        second = self.service.fault(mode="status", status=500, cgi="fcg_suggest")
        faults = self.service.control("GET", "faults")[1]["faults"]
        self.assertEqual([(f["id"], f["mode"], f["times"]) for f in faults], [(first, "delay", 2), (second, "status", -1)])
        self.service.control("DELETE", "faults")
        self.assertEqual(self.service.control("GET", "faults")[1]["faults"], [])

    def test_the_served_cgis_are_listed(self):
        cgis = self.service.control("GET", "cgis")[1]["cgis"]
        self.assertIn("GET /fcgi-bin/fcg_song_info", cgis)
        self.assertIn("POST /w.cgi", cgis)


if __name__ == "__main__":
    unittest.main()
