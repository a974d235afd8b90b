"""The word book through the real program: a translated text lands in the history,
a card's star saves it, and after a restart the word book page finds it by search."""
import os
import shutil
import tempfile

from harness import Program, TestCase, default_document, transmart_stub, wait_for
from test_home_page import ENTER, Page


def rows(app):
    return app.js("return [...document.querySelectorAll('.book-table .el-table__body tbody tr')]"
                  ".map(r => r.innerText)")


class WordBook(TestCase):
    def test_star_a_card_restart_and_find_it_by_searching(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["transmart"]
        home = tempfile.mkdtemp(prefix="vesk-e2e-book-")
        tm = transmart_stub()
        try:
            with Program(config=doc, stubs={"TRANSMART": tm}, home=home) as app:
                page = Page(app)
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "good morning" + ENTER)
                wait_for(lambda: page.card_text("transmart") == "T:good morning", what="the answer")

                # The tools show while the pointer is over the card's header.
                tools = page.find(".card[data-engine='transmart'] .card-tools")
                app.wd.cmd("POST", "/actions", {"actions": [{
                    "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                    "actions": [{"type": "pointerMove", "duration": 0,
                                 "origin": {"element-6066-11e4-a52e-4f735466cecf": tools}, "x": 0, "y": 0}]}]})
                page.click(".card[data-engine='transmart'] .tool-collect")
                wait_for(lambda: app.js("return !!document.querySelector("
                                        "\".card[data-engine='transmart'] .tool-collect.starred\")"),
                         what="the filled star")
                saved = app.call("ListStars", "", 0, 10)
                self.assertEqual(saved["total"], 1)
                self.assertEqual(saved["items"][0]["text"], "good morning")
                self.assertEqual(saved["items"][0]["result"], "T:good morning")
                self.assertEqual(saved["items"][0]["engine"], "transmart")
                # The same text went to the history on its own.
                wait_for(lambda: app.call("ListHistory", "morning", 0, 10)["total"] == 1, what="the history")
                app.close_by_user()
                app.wait_exit()
            self.assertEqual(os.stat(os.path.join(home, "VeskTranslator", "wordbook.db")).st_mode & 0o777, 0o600)

            with Program(home=home, stubs={"TRANSMART": tm}) as again:
                page = Page(again)
                page.click(".home .header-button")
                wait_for(lambda: again.js("return !!document.querySelector('.setting-layout')"), what="settings")
                again.js("[...document.querySelectorAll('.el-menu-item')]"
                         ".find(m => m.innerText.trim() === '单词本').click()")
                page.find(".book-search input")
                page.type(".book-search input", "morn")
                wait_for(lambda: any("good morning" in r and "T:good morning" in r for r in rows(again)),
                         what="the saved card found by its text")
                self.assertEqual(len(rows(again)), 1)
                again.js("document.querySelector('.book-search input').select()")
                page.type(".book-search input", "nothing like it")
                wait_for(lambda: rows(again) == [], what="no match")

                # A lower history limit from the settings applies to what comes next.
                again.call("SetSettings", "common", {"common": {"historyLimit": 1}})
                again.call("CallTranslator", "transmart", "good evening")
                wait_for(lambda: [e["text"] for e in again.call("ListHistory", "", 0, 10)["items"]]
                         == ["good evening"], what="only the newest entry kept")
        finally:
            tm.close()
            shutil.rmtree(home, ignore_errors=True)
