"""A large-model engine streaming into its card through the real program: the card
shows the text so far with a typing indicator before the whole answer arrives."""
import json
import threading

from harness import Program, StubServer, TestCase, default_document, wait_for
from test_home_page import ENTER, Page

KEY = "sk-e2e-never-logged"


def sse(text):
    return ("data: " + json.dumps({"choices": [{"delta": {"content": text}}]}) + "\n\n").encode()


class AiStream(TestCase):
    def test_a_streamed_answer_fills_the_card_in_pieces(self):
        rest = threading.Event()

        def chat(req):
            def write(out):
                out.write(sse("Guten"))
                out.flush()
                rest.wait(30)  # the rest only once the page has shown the first piece
                out.write(sse(" Morgen") + b"data: [DONE]\n\n")
            return 200, {"Content-Type": "text/event-stream"}, write

        ai = StubServer({("POST", "/v1/chat/completions"): chat})
        doc = default_document()
        for svc in doc["transServices"]:
            if svc["name"] == "openai":
                svc["state"] = True
                svc["form"].update({"url": ai.url + "/v1", "key": KEY, "model": "m"})
        doc["windowProperty"]["activeEngines"] = ["openai"]
        typing = ("return !!document.querySelector("
                  "\".card[data-engine='openai'] .typing-indicator\")")
        try:
            with Program(config=doc) as app:
                page = Page(app)
                page.find(".home textarea")
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "good morning" + ENTER)
                wait_for(lambda: page.card_text("openai") == "Guten", what="the first piece")
                self.assertTrue(app.js(typing))
                rest.set()
                wait_for(lambda: page.card_text("openai") == "Guten Morgen", what="the whole answer")
                wait_for(lambda: not app.js(typing), what="the typing indicator gone")

                self.assertEqual(len(ai.requests), 1)
                sent = ai.requests[0]
                self.assertEqual(sent.headers.get("Authorization"), "Bearer " + KEY)
                self.assertTrue(sent.json()["stream"])
                self.assertEqual(sent.json()["messages"][-1], {"role": "user", "content": "good morning"})
                self.assertNotIn(KEY, app.output())
        finally:
            rest.set()
            ai.close()


def anthropic_event(text):
    data = {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}}
    return ("event: content_block_delta\ndata: " + json.dumps(data) + "\n\n").encode()


ANTHROPIC_END = b'event: message_stop\ndata: {"type":"message_stop"}\n\n'


def instance(doc, name, engine, label, form):
    """A copy of the engine's own entry as an instance of it."""
    own = next(s for s in doc["transServices"] if s["name"] == engine)
    entry = json.loads(json.dumps(own))
    entry.update({"name": name, "engine": engine, "label": label, "state": True, "check": "selected"})
    entry["form"].update(form)
    doc["transServices"].append(entry)
    return entry


class AiInstances(TestCase):
    def test_three_cards_stream_side_by_side_each_with_its_own_key_and_model(self):
        rest = threading.Event()

        def streaming(first, tail, end):
            def handler(req):
                def write(out):
                    out.write(first)
                    out.flush()
                    rest.wait(30)  # the rest only once every card shows its first piece
                    out.write(tail + end)
                return 200, {"Content-Type": "text/event-stream"}, write
            return handler

        done = b"data: [DONE]\n\n"
        a = StubServer({("POST", "/v1/chat/completions"): streaming(sse("A1"), sse(" A2"), done)})
        b = StubServer({("POST", "/v1/chat/completions"): streaming(sse("B1"), sse(" B2"), done)})
        c = StubServer({("POST", "/v1/messages"): streaming(anthropic_event("C1"), anthropic_event(" C2"),
                                                            ANTHROPIC_END)})
        doc = default_document()
        for svc in doc["transServices"]:
            if svc["name"] == "openai":
                svc["state"] = True
                svc["form"].update({"url": a.url + "/v1", "key": "sk-secret-alpha", "model": "model-a"})
        instance(doc, "deepseek", "openai", "DeepSeek", {"url": b.url + "/v1", "key": "sk-secret-bravo", "model": "model-b"})
        instance(doc, "claude", "anthropic", "Claude", {"url": c.url, "key": "sk-secret-charlie", "model": "model-c"})
        doc["windowProperty"]["activeEngines"] = ["openai", "deepseek", "claude"]
        try:
            with Program(config=doc) as app:
                page = Page(app)
                page.find(".home textarea")
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "good morning" + ENTER)
                for name, first in (("openai", "A1"), ("deepseek", "B1"), ("claude", "C1")):
                    wait_for(lambda: page.card_text(name) == first, what=f"{name}'s first piece")
                rest.set()
                for name, whole in (("openai", "A1 A2"), ("deepseek", "B1 B2"), ("claude", "C1 C2")):
                    wait_for(lambda: page.card_text(name) == whole, what=f"{name}'s whole answer")

                for stub, key, model in ((a, "sk-secret-alpha", "model-a"), (b, "sk-secret-bravo", "model-b")):
                    self.assertEqual(len(stub.requests), 1)
                    self.assertEqual(stub.requests[0].headers.get("Authorization"), "Bearer " + key)
                    self.assertEqual(stub.requests[0].json()["model"], model)
                self.assertEqual(len(c.requests), 1)
                self.assertEqual(c.requests[0].headers.get("x-api-key"), "sk-secret-charlie")
                self.assertEqual(c.requests[0].json()["model"], "model-c")
                for key in ("sk-secret-alpha", "sk-secret-bravo", "sk-secret-charlie"):
                    self.assertNotIn(key, app.output())
        finally:
            rest.set()
            for stub in (a, b, c):
                stub.close()

    def test_an_instance_added_renamed_and_removed_through_the_page(self):
        from test_settings_pages import Page as SettingsPage, service_row
        models = StubServer({("GET", "/v1/models"): lambda req: (
            200, {}, {"object": "list", "data": [{"id": "ds-chat"}, {"id": "ds-reasoner"}]})})
        key = "sk-instance-gone-7Q"
        doc = default_document()
        try:
            with Program(config=doc) as app:
                page = SettingsPage(app)
                page.open("#/setting/transService", "谷歌翻译")
                page.click("//label[contains(@class,'el-radio-button') and normalize-space()='AI大模型']")

                def add_deepseek():
                    try:
                        if not app.js("return !!document.querySelector('[data-preset=deepseek]')"
                                      " && document.querySelector('[data-preset=deepseek]').offsetParent !== null"):
                            page.click("//button[@data-action='add-instance']")
                        page.click("//li[@data-preset='deepseek']")
                        return wait_for(lambda: app.js("return !!document.querySelector(`[data-service='deepseek']`)"),
                                        timeout=5, what="the deepseek row")
                    except AssertionError:
                        return False
                wait_for(add_deepseek, timeout=60, what="DeepSeek added from the presets")
                stored = lambda: next((s for s in app.call("GetSettings")["transServices"]
                                       if s["name"] == "deepseek"), None)
                wait_for(lambda: stored() is not None, what="the instance in the document")
                self.assertEqual(stored()["engine"], "openai")
                self.assertEqual(stored()["form"]["url"], "https://api.deepseek.com/v1")

                form = "//div[@data-panel='form']"
                url = app.js("return document.querySelector('[data-panel=form] input[data-field=url]').value")
                self.assertEqual(url, "https://api.deepseek.com/v1")
                app.js("const i = document.querySelector('[data-panel=form] input[data-field=url]');"
                       "i.value = arguments[0]; i.dispatchEvent(new Event('input'));", models.url + "/v1")
                page.type(f"{form}//input[@type='password']", key)
                wait_for(lambda: stored()["form"].get("key") == key and stored()["form"]["url"] == models.url + "/v1",
                         what="the key and address in the document")

                page.click("//button[@data-action='list-models']")
                wait_for(lambda: len(models.requests) == 1, what="the model list asked")
                self.assertEqual(models.requests[0].headers.get("Authorization"), "Bearer " + key)
                page.find("//div[@data-panel='form']//*[contains(@class,'model-choices')]")

                page.click("//button[@data-action='rename']")
                box = "//div[contains(@class,'el-message-box')]//input"
                page.find(box)
                app.js("const i = document.querySelector('.el-message-box input');"
                       "i.value = '公司网关'; i.dispatchEvent(new Event('input'));")
                page.click("//div[contains(@class,'el-message-box')]//button[normalize-space()='确定']")
                wait_for(lambda: stored()["label"] == "公司网关", what="the new label")

                page.click(service_row("deepseek"))
                page.click("//button[@data-action='remove']")
                wait_for(lambda: stored() is None, what="the instance gone from the document")
                self.assertNotIn("deepseek", app.call("GetSettings")["windowProperty"]["activeEngines"])
                app.close_by_user()
                self.assertEqual(app.wait_exit(), 0, app.output())
                with open(app.config_path, encoding="utf-8") as f:
                    text = f.read()
                self.assertNotIn(key, app.output())
            self.assertNotIn("deepseek", text)
            self.assertNotIn(key, text)
        finally:
            models.close()
