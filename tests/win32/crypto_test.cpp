// The digest and Base64 known answers, here against BCrypt under Wine.
#include "core/crypto_test.cpp"
