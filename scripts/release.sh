#!/usr/bin/env bash
# Builds a signed release into release/VERSION/:
#
#   vesk-translator_VERSION_amd64.deb   with its manifest .manifest (name, version,
#                                       SHA-256) and the manifest's Ed25519
#                                       signature .manifest.sig
#   update-linux-amd64.json             the update answer for Linux
#   vesk-setup-VERSION.exe              the Windows setup program, Authenticode-signed
#                                       (as are the program and uninstaller in it),
#                                       with its signed manifest like the package
#   update-windows-amd64.json           the update answer for Windows
#
#   VESK_RELEASE_ED25519_KEY=key.pem VESK_RELEASE_CERT=cert.pem \
#   VESK_RELEASE_CERT_KEY=cert-key.pem scripts/release.sh VERSION BASE_URL
#
# BASE_URL is where the folder's files will be published; the built program asks
# BASE_URL/update-{os}-{arch}.json for updates and trusts the public half of the
# signing key. Optional: VESK_RELEASE_NOTES (the answer's "readme"),
# VESK_RELEASE_OUT (instead of release/), VESK_RELEASE_BUILD_DIR (instead of
# build-release/; the Windows program is built beside it, in its name plus
# -win32), VESK_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamp server for the
# Authenticode signatures), VESK_RELEASE_WINDOWS=0 (a release without the
# Windows files). VESK_RELEASE_CERT and VESK_RELEASE_CERT_KEY are the PEM
# certificate (then its intermediates) and key for Authenticode; the
# certificate's common name is the publisher the Windows program trusts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

die() {
  echo "release: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || die "usage: scripts/release.sh VERSION BASE_URL (for example 3.1.0 https://example.org/vesk)"
version=$1
base=${2%/}
[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] || die "VERSION must be dotted numbers such as 3.1.0, not \"$version\""
[[ $base =~ ^https?://[^/?#]+(/[^?#]*)?$ ]] || die "BASE_URL must be an http or https address without query, not \"$base\""

# The keys are checked before anything is built: a release is signed whole or not made.
key=${VESK_RELEASE_ED25519_KEY:-}
[[ -n $key ]] || die "no signing key. Set VESK_RELEASE_ED25519_KEY to the PEM file of the release's Ed25519 private key
  (make one once with: openssl genpkey -algorithm ed25519 -out release-key.pem, and keep it secret)"
[[ -r $key ]] || die "cannot read the signing key $key (VESK_RELEASE_ED25519_KEY)"
command -v openssl >/dev/null || scripts/setup.sh release
openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key' ||
  die "$key (VESK_RELEASE_ED25519_KEY) is not an Ed25519 private key in PEM"

windows=1
[[ ${VESK_RELEASE_WINDOWS:-1} == 0 ]] && windows=0
if ((windows)); then
  for v in VESK_RELEASE_CERT VESK_RELEASE_CERT_KEY; do
    [[ -n ${!v:-} && -r ${!v} ]] || die "no Authenticode certificate: set $v to a readable PEM file (the Windows files are signed with it)"
  done
fi

scripts/setup.sh release

if ((windows)); then
  # The name Windows shows as the signer, which the program requires of installers.
  publisher=$(packaging/windows/make-setup.sh --publisher "$VESK_RELEASE_CERT" "$VESK_RELEASE_CERT_KEY") ||
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl pkey -in "$key" -pubout -out "$work/public.pem"
# What the program trusts: Base64 of the 32 raw bytes of the public key.
public_key=$(openssl pkey -pubin -in "$work/public.pem" -outform DER | tail -c 32 | base64 -w0)
[[ ${#public_key} -eq 44 ]] || die "could not derive the public key from $key"

build=${VESK_RELEASE_BUILD_DIR:-build-release}
[[ $build = /* ]] || build=$root/$build
out_root=${VESK_RELEASE_OUT:-release}
[[ $out_root = /* ]] || out_root=$root/$out_root
stage=$out_root/.$version.partial
rm -rf "$stage"
mkdir -p "$stage"

echo "release: $version for $base (build tree $build)"

# The page, with the version on its about screen, in the release's own tree.
(cd frontend && VESK_VERSION=$version npx vite build --outDir "$build/page" --emptyOutDir --logLevel warn)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF \
  -DVESK_VERSION="$version" -DVESK_PAGE_DIST="$build/page" \
  -DVESK_UPDATE_URL="$base/update-{os}-{arch}.json" \
  -DVESK_UPDATE_PUBLISHER_KEY="$public_key" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target vesk-translator vesk-icons
rm -rf "$build/dist"
(cd "$build" && cpack -G DEB >/dev/null)
deb=vesk-translator_${version}_amd64.deb
[[ -f $build/dist/$deb ]] || die "cpack did not write $deb"
cp "$build/dist/$deb" "$stage/"

# Windows: the program cross-built with the same page and update settings, then
# the signed setup program around it; the loop below gives it its signed manifest.
if ((windows)); then
  wbuild=$build-win32
  cmake -S . -B "$wbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVESK_BUILD_TESTS=OFF -DVESK_VERSION="$version" -DVESK_PAGE_DIST="$build/page" \
    -DVESK_UPDATE_URL="$base/update-{os}-{arch}.json" -DVESK_UPDATE_PUBLISHER="$publisher" \
    -DVESK_UPDATE_PUBLISHER_KEY="$public_key" >/dev/null
  cmake --build "$wbuild" -j"$(nproc)" --target vesk-translator
  packaging/windows/make-setup.sh "$version" "$wbuild/vesk-translator.exe" \
    "$wbuild/assets/default.json" "$stage/vesk-setup-$version.exe" \
    "$VESK_RELEASE_CERT" "$VESK_RELEASE_CERT_KEY"
fi

answer() {  # answer FILE ARTEFACT
  python3 - "$1" "$version" "${VESK_RELEASE_NOTES:-Vesk翻译 $version}" "$base/$2" <<'EOF'
import json, sys
path, version, readme, download = sys.argv[1:]
with open(path, "w", encoding="utf-8") as f:
    json.dump({"version": version, "readme": readme, "download": download}, f, ensure_ascii=False)
    f.write("\n")
EOF
}

# The signature covers a manifest that binds the file's name, version and digest,
# so no older signed file can be served as this update.
for artefact in "$stage"/*.deb "$stage"/*.exe; do
  [[ -e $artefact ]] || continue
  python3 - "$artefact" "$version" >"$artefact.manifest" <<'EOF'
import hashlib, json, os, sys
path, version = sys.argv[1:]
with open(path, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
print(json.dumps({"name": os.path.basename(path), "version": version, "sha256": digest}))
EOF
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$artefact.manifest" -out "$artefact.manifest.sig"
  openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -rawin -in "$artefact.manifest" \
    -sigfile "$artefact.manifest.sig" >/dev/null ||
    die "the signature of ${artefact##*/}.manifest does not verify"
done
answer "$stage/update-linux-amd64.json" "$deb"
if [[ -e $stage/vesk-setup-$version.exe ]]; then
  answer "$stage/update-windows-amd64.json" "vesk-setup-$version.exe"
fi

rm -rf "${out_root:?}/$version"
mv "$stage" "$out_root/$version"
echo "release: wrote $out_root/$version:"
ls -l "$out_root/$version"
