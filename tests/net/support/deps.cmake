# The loopback stub server is shared with the engines' tests.
list(APPEND link_modules vesk_test_support_engines)
