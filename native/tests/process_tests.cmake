# Tests that drive the built executable from outside the gtest binary.

# The assistant server against a real protocol client (node's test runner). Its packages come
# from scripts/setup-deps.sh (npm ci in native/tests/mcp_e2e).
find_program(QUILLO_NODE node)
if(QUILLO_NODE)
  add_test(NAME mcp_e2e_client
           COMMAND "${QUILLO_NODE}" --test server.test.js
           WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/mcp_e2e")
else()
  add_test(NAME mcp_e2e_client
           COMMAND "${CMAKE_COMMAND}" -E echo "node is missing: run scripts/setup-deps.sh")
  set_tests_properties(mcp_e2e_client PROPERTIES WILL_FAIL TRUE)
endif()
set_tests_properties(mcp_e2e_client PROPERTIES
  ENVIRONMENT "QUILLO_BINARY=$<TARGET_FILE:quillo>"
  TIMEOUT 300)
