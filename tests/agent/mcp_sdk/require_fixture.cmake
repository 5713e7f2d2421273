# Read by CTest after the agent tests are discovered: the SDK check needs the SDK installed.
set_tests_properties(McpSdkInterop.ConnectsListsToolsAndCommentsAsTheBot PROPERTIES FIXTURES_REQUIRED mcp_sdk)
