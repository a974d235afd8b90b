# The HTTP API tests use the engines' loopback stubs and answer over cpp-httplib.
list(APPEND link_modules vesk_test_support_engines)
