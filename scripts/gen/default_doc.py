#!/usr/bin/env python3
"""Writes assets/default.json and assets/devDefault.json (run after editing)."""
import json, pathlib

def opts(*pairs):
    return [{"label": l, "value": v} for l, v in pairs]

def field(label, typ, value, placeholder, lst=None):
    f = {"label": label, "type": typ, "value": value, "placeholder": placeholder}
    if lst is not None:
        f["list"] = lst
    return f

langs_src = opts(("自动检测", "auto"), ("中文", "zh"), ("英语", "en"), ("日语", "ja"),
                 ("韩语", "ko"), ("法语", "fr"), ("德语", "de"), ("俄语", "ru"), ("西班牙语", "es"))
langs_tar = opts(("中文", "zh"), ("英语", "en"), ("日语", "ja"), ("韩语", "ko"),
                 ("法语", "fr"), ("德语", "de"), ("俄语", "ru"), ("西班牙语", "es"))

def svc(name, label, logo, source, form, fields, msgs, state=True, check="selected"):
    return {"name": name, "state": state, "source": source, "label": label, "logo": logo,
            "content": "", "check": check, "form": form,
            "sections": {"form": fields, "msgs": msgs}}

trans = [
    svc("google", "谷歌翻译", "google.png", "official", {}, [],
        ["无需配置，直接使用。网络无法直连时会使用系统代理。"]),
    svc("deepl", "DeepL翻译", "deepl.png", "official",
        {"api": "beta", "key": "", "mirror": ""},
        [field("接口", "select", "api", "选择接口",
               opts(("网页版（免费）", "beta"), ("免费API", "free"), ("专业版API", "pro"))),
         field("密钥", "input-pwd", "key", "使用API时填写 Authentication Key"),
         field("镜像地址", "input-text", "mirror", "可选，自建转发地址")],
        ["网页版无需密钥；免费或专业版API需要在 <a href=\"https://www.deepl.com/pro-api\">DeepL 官网</a> 申请密钥。"]),
    svc("baidu", "百度翻译", "baidu.png", "official",
        {"id": "", "key": "", "domain": ""},
        [field("APP ID", "input-text", "id", "请输入 APP ID"),
         field("密钥", "input-pwd", "key", "请输入密钥"),
         field("垂直领域", "select", "domain", "通用翻译",
               opts(("通用翻译", ""), ("生物医药", "medicine"), ("电子科技", "electronics"),
                    ("水利机械", "mechanics"), ("金融财经", "finance")))],
        ["在 <a href=\"https://fanyi-api.baidu.com/\">百度翻译开放平台</a> 注册并开通服务后，填入 APP ID 与密钥。"]),
    svc("bing", "必应翻译", "bing.png", "official", {}, [], ["无需配置，直接使用。"]),
    svc("transmart", "腾讯交互翻译", "transmart.png", "official",
        {"token": ""},
        [field("令牌", "input-pwd", "token", "可选，登录后获得的令牌")],
        ["令牌可留空；填写后使用账号额度。"]),
    svc("vesk", "Vesk翻译", "favicon.ico", "inherit",
        {"id": "", "key": "", "engine": "deepl"},
        [field("APP ID", "input-text", "id", "请输入 APP ID"),
         field("密钥", "input-pwd", "key", "请输入密钥"),
         field("翻译引擎", "select", "engine", "选择服务端使用的引擎",
               opts(("DeepL", "deepl"), ("谷歌", "google"), ("百度", "baidu")))],
        ["Vesk 自有翻译服务，需要账号的 APP ID 与密钥。"], state=False, check="notSelected"),
]

tts = [
    {"name": "youdao", "label": "有道语音", "state": True, "source": "official",
     "logo": "youdao.png", "content": "", "form": {}, "sections": {"form": [], "msgs": []}},
    {"name": "bing", "label": "必应语音", "state": False, "source": "plugin",
     "logo": "bing.png", "content": "", "form": {}, "sections": {"form": [], "msgs": []}},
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
        # A start at login stays in the tray; null until the first start decides (on
        # where the desktop shows a tray).
        "startHidden": None,
        # The first start's line of hotkeys under the input box was closed.
        "introDismissed": False,
    },
    "windowProperty": {"pinState": False, "listenState": False, "inputSourceText": "",
                       "size": {"width": 300, "height": 620}, "position": {"x": 0, "y": 0},
                       "activeEngines": ["google", "deepl", "bing"]},
    "transServices": trans,
    "ttsServices": tts,
    "hotkey": {
        "translate": "Ctrl+Shift+P", "ocrTranslate": "", "ocr": "", "screen": "",
        "showWindow": "Ctrl+Shift+O", "runPause": "Ctrl+Shift+L", "pronounce": "Ctrl+Shift+K",
        "sections": [
            {"label": "划词翻译", "value": "translate", "tip": "先选中文字，再按下快捷键即可翻译"},
            {"label": "显示窗口", "value": "showWindow", "tip": "把翻译窗口带到最前面"},
            {"label": "开关划词", "value": "runPause", "tip": "暂停或恢复鼠标划词翻译"},
            {"label": "朗读选中", "value": "pronounce", "tip": "朗读当前选中的文字"},
        ],
    },
}

root = pathlib.Path(__file__).resolve().parents[2] / "assets"
text = json.dumps(doc, ensure_ascii=False, indent=2) + "\n"
(root / "default.json").write_text(text, encoding="utf-8")
(root / "devDefault.json").write_text(text, encoding="utf-8")
