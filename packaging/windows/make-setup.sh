#!/usr/bin/env bash
# Builds the signed Windows setup program from a built program:
#
#   packaging/windows/make-setup.sh VERSION PROGRAM.exe DEFAULT.json OUT.exe CERT.pem KEY.pem
#   packaging/windows/make-setup.sh --publisher CERT.pem KEY.pem   (checks the pair, prints the name)
#
# The program, the uninstaller and the setup program are Authenticode-signed
# with CERT (PEM, the signing certificate first, then any intermediates) and KEY
# (osslsigncode). The publisher written into the uninstall entry is the
# certificate's common name, the name the update service checks. Optional:
# VESK_SIGN_TIMESTAMP_URL, an RFC 3161 time-stamp server, so that signatures
# stay valid after the certificate expires. scripts/release.sh and the Windows
# tests call this.
set -euo pipefail

die() {
  echo "make-setup: $*" >&2
  exit 1
}

# Signs FILE in place; makensis calls this for the uninstaller it writes.
sign() {
  local file=$1 ts=()
  [[ -n ${VESK_SIGN_TIMESTAMP_URL:-} ]] && ts=(-ts "$VESK_SIGN_TIMESTAMP_URL")
  rm -f "$file.signing"
  osslsigncode sign -certs "$VESK_SIGN_CERT" -key "$VESK_SIGN_KEY" -n "Vesk翻译" -h sha256 \
    "${ts[@]}" -in "$file" -out "$file.signing" >/dev/null || die "could not sign $file"
  mv -f "$file.signing" "$file"
}

# The publisher of a certificate and its key: the certificate's common name, once
# the two are shown to belong together (or every signature would be worthless).
publisher_of() {
  local cert=$1 key=$2 cert_key name
  cert_key=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null || true)
  [[ -n $cert_key && $cert_key == "$(openssl pkey -in "$key" -pubout 2>/dev/null)" ]] ||
    die "$cert and $key are not a certificate and its private key in PEM"
  name=$(openssl x509 -in "$cert" -noout -subject -nameopt multiline,utf8,-esc_msb |
    sed -n 's/^ *commonName *= *//p' | head -1)
  [[ -n $name ]] || die "$cert names no common name (the publisher)"
  echo "$name"
}

if [[ ${1:-} == --sign ]]; then
  sign "$2"
  exit 0
fi
if [[ ${1:-} == --publisher ]]; then
  publisher_of "$2" "$3"
  exit 0
fi

[[ $# -eq 6 ]] || die "usage: make-setup.sh VERSION PROGRAM.exe DEFAULT.json OUT.exe CERT.pem KEY.pem"
version=$1
program=$(realpath "$2")
default_doc=$(realpath "$3")
out=$(realpath -m "$4")
export VESK_SIGN_CERT VESK_SIGN_KEY
VESK_SIGN_CERT=$(realpath "$5")
VESK_SIGN_KEY=$(realpath "$6")

[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] || die "VERSION must be dotted numbers, not \"$version\""
version4=$version
while [[ $(tr -cd . <<<"$version4" | wc -c) -lt 3 ]]; do version4+=.0; done

publisher=$(publisher_of "$VESK_SIGN_CERT" "$VESK_SIGN_KEY")
here=$(cd "$(dirname "$0")" && pwd)
# The link carries the running program's taskbar identity (backend/shell/app_id.h).
app_id=$(sed -n 's/.*kAppUserModelId\[\] = L"\([^"]*\)";.*/\1/p' "$here/../../backend/shell/app_id.h")
[[ -n $app_id ]] || die "no application user model ID in backend/shell/app_id.h"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/vesk-translator.exe"
sign "$work/vesk-translator.exe"
# The text recogniser, built beside the program, and Debian's language packs
# (tesseract-ocr-eng, tesseract-ocr-chi-sim).
ocr_module=$(dirname "$program")/vesk-ocr.dll
[[ -f $ocr_module ]] || die "no vesk-ocr.dll beside $program"
cp "$ocr_module" "$work/vesk-ocr.dll"
sign "$work/vesk-ocr.dll"
tessdata=${VESK_TESSDATA:-/usr/share/tesseract-ocr/5/tessdata}
for pack in eng chi_sim; do
  [[ -f $tessdata/$pack.traineddata ]] || die "no $pack.traineddata in $tessdata (install tesseract-ocr-${pack//_/-})"
done

# The program's icon for the Start-menu entry and the uninstall entry.
python3 "$here/../linux/scale_icon.py" "$here/../../backend/shell/icon.png" "$work/icons" 16 32 48 256
python3 "$here/make_ico.py" "$work/vesk-translator.ico" "$work"/icons/{16x16,32x32,48x48,256x256}.png
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DVERSION4="$version4" -DPUBLISHER="$publisher" -DAPP_ID="$app_id" \
  -DPROGRAM="$work/vesk-translator.exe" -DOCR_MODULE="$work/vesk-ocr.dll" -DTESSDATA="$tessdata" \
  -DDEFAULT_DOC="$default_doc" -DICON="$work/vesk-translator.ico" \
  -DOUTFILE="$work/setup.exe" -DSIGN="\"$here/make-setup.sh\" --sign" \
  "$here/installer.nsi" >"$work/makensis.log" 2>&1 || {
  cat "$work/makensis.log" >&2
  die "makensis failed"
}
sign "$work/setup.exe"
mv -f "$work/setup.exe" "$out"
