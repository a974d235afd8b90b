#!/usr/bin/env python3
"""Writes assets/default.json and assets/devDefault.json (run after editing).

The translation services come from the engines' own descriptions: the folders
backend/engines/registry.def names, each with its engine.json."""
import json, pathlib, re

ROOT = pathlib.Path(__file__).resolve().parents[2]

def opts(*pairs):
    return [{"label": l, "value": v} for l, v in pairs]

def field(label, typ, value, placeholder, lst=None):
    f = {"label": label, "type": typ, "value": value, "placeholder": placeholder}
    if lst is not None:
        f["list"] = lst
    return f

languages = [("中文", "zh"), ("繁体中文", "zh-Hant"), ("英语", "en"), ("日语", "ja"),
             ("韩语", "ko"), ("法语", "fr"), ("德语", "de"), ("俄语", "ru"), ("西班牙语", "es"),
             ("阿拉伯语", "ar"), ("葡萄牙语", "pt"), ("意大利语", "it"), ("越南语", "vi"),
             ("泰语", "th"), ("印尼语", "id"), ("土耳其语", "tr")]
langs_src = opts(("自动检测", "auto"), *languages)
langs_tar = opts(*languages)

def engine_keys():
    text = (ROOT / "backend" / "engines" / "registry.def").read_text(encoding="utf-8")
    return re.findall(r"^VESK_ENGINE\((\w+)\)", text, re.M)


def engine(key):
    return json.loads((ROOT / "backend" / "engines" / key / "engine.json").read_text(encoding="utf-8"))


def service(d):
    """An engine's entry of transServices, from its description."""
    form, fields = {}, []
    for f in d["form"]:
        # A field holding the engine's address starts at its default address.
        address = d["endpoints"][f["endpoint"]] if "endpoint" in f else None
        form[f["name"]] = f.get("default", address)
        fields.append(field(f["label"], f["type"], f["name"], f.get("placeholder", address), f.get("list")))
    entry = {"name": d["key"], "state": d["state"], "source": d["source"], "label": d["label"],
             "logo": d["logo"], "content": "", "check": d["check"], "form": form,
             "sections": {"form": fields, "msgs": d["msgs"]}}
    if d["category"] == "ai":
        entry["actions"] = AI_ACTIONS
    return entry


# A large model's prompts besides translating, offered on its card.
AI_ACTIONS = [
    {"name": "润色", "prompt": "Polish the following text in {from}: correct grammar and wording and "
                             "keep its meaning and tone. Reply with the polished text only.\n\n{text}"},
    {"name": "解释", "prompt": "Explain \"{text}\" in {to}: its meanings, part of speech and usage, "
                             "with two or three example sentences, each followed by its translation."},
    {"name": "总结", "prompt": "Summarise the following text in {to} in a few sentences. "
                             "Reply with the summary only.\n\n{text}"},
]


trans = [service(engine(k)) for k in engine_keys()]

tts = [
    {"name": "youdao", "label": "有道语音", "state": True, "source": "official",
     "logo": "youdao.png", "content": "", "form": {}, "sections": {"form": [], "msgs": []}},
    {"name": "bing", "label": "必应语音", "state": False, "source": "plugin",
     "logo": "bing.png", "content": "", "form": {}, "sections": {"form": [], "msgs": []}},
]

ocr = [
    {"name": "tesseract", "label": "本地识别 (Tesseract)", "state": True, "source": "inherit",
     "logo": "tesseract.png", "content": "", "form": {"lang": ""},
     "sections": {
         "form": [field("识别语言", "select", "lang", "跟随源语言",
                        opts(("跟随源语言", ""), ("中文+英语", "zh"), ("繁体中文+英语", "zh-Hant"),
                             ("英语", "en"), ("日语", "ja"), ("韩语", "ko"), ("法语", "fr"),
                             ("德语", "de"), ("俄语", "ru"), ("西班牙语", "es")))],
         "msgs": ["离线识别，截图不离开本机。跟随源语言时，自动检测识别中文和英语；中文、英语以外的语言需要安装对应的语言包（如日语：sudo apt install tesseract-ocr-jpn）。"]}},
]

doc = {
    "meta": {"name": "Vesk翻译", "version": "3.0.0", "latestVersion": "3.0.0",
             "description": "快、准、稳的桌面翻译助手", "updatedAt": "", "checkedAt": ""},
    "common": {
        "autoBoot": False, "autoCopy": False, "autoPronounce": False, "autoOpenClose": False,
        "autoAdaptation": True, "naiveString": "", "configFolder": "", "theme": "light",
        "themeList": opts(("亮白", "light"), ("暗黑", "dark"), ("跟随系统", "auto")),
        "hcMode": "translate",
        "hcModeList": opts(("直接翻译", "translate"), ("显示悬浮栏", "showLevitatedTools")),
        "levitatedTools": opts(("翻译", "translate"), ("朗读", "pronounce"), ("复制", "copy")),
        "levitatedToolsSelected": ["translate", "pronounce"],
        "hcArea": "global",
        "hcAreaList": opts(("全局", "global"), ("黑名单", "blacklist"), ("白名单", "whitelist")),
        "whiteList": [], "blackList": [],
        "hcCursor": "standard",
        "hcCursorList": opts(("标准文本光标", "standard"), ("自定义光标", "custom"), ("任意光标", "any")),
        "customCursor": {},
        "srcLang": "auto", "tarLang": "zh",
        "sourceLanguages": langs_src, "targetLanguages": langs_tar,
        "secondLang": "en", "closeToTray": None, "trayNoticeShown": False,
        "proxy": {"enable": False, "url": ""},
        "saveHistory": True, "historyLimit": 1000,
        "httpApiPort": 0, "httpApiOrigins": [],
        # A start at login stays in the tray; null until the first start decides (on
        # where the desktop shows a tray).
        "startHidden": None,
        # The first start's line of hotkeys under the input box was closed.
        "introDismissed": False,
        # Pressing the copy key twice in quick succession translates what was copied.
        "doubleCopy": False,
        # Seconds hidden in the tray before the page's view is released; 0 at once, -1 never.
        "releaseViewAfter": 60,
    },
    "windowProperty": {"pinState": False, "listenState": False, "inputSourceText": "",
                       "size": {"width": 300, "height": 620}, "position": {"x": 0, "y": 0},
                       "activeEngines": ["google", "deepl", "bing"]},
    "transServices": trans,
    "ttsServices": tts,
    "ocrServices": ocr,
    "hotkey": {
        "translate": "Ctrl+Shift+P", "ocrTranslate": "", "ocr": "", "screen": "",
        "showWindow": "Ctrl+Shift+O", "runPause": "Ctrl+Shift+L", "pronounce": "Ctrl+Shift+K",
        "sections": [
            {"label": "划词翻译", "value": "translate", "tip": "先选中文字，再按下快捷键即可翻译"},
            {"label": "截图翻译", "value": "ocrTranslate", "tip": "框选屏幕上的一块区域，识别其中的文字并翻译"},
            {"label": "文字识别", "value": "ocr", "tip": "框选区域，识别出的文字放进输入框并复制"},
            {"label": "截图", "value": "screen", "tip": "框选区域，把截图复制到剪贴板"},
            {"label": "显示窗口", "value": "showWindow", "tip": "把翻译窗口带到最前面"},
            {"label": "开关划词", "value": "runPause", "tip": "暂停或恢复鼠标划词翻译"},
            {"label": "朗读选中", "value": "pronounce", "tip": "朗读当前选中的文字"},
        ],
    },
}

root = ROOT / "assets"
text = json.dumps(doc, ensure_ascii=False, indent=2) + "\n"
(root / "default.json").write_text(text, encoding="utf-8")
(root / "devDefault.json").write_text(text, encoding="utf-8")
