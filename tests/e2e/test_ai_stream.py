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
