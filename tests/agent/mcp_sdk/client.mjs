// Connects the official MCP SDK client to a bot's loopback MCP server:
//   node client.mjs PORT TOKEN
// prints one JSON line {"tools": [names], "comment": tool result} and exits 0, or prints the
// failure on stderr and exits 1.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [port, token] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "ostrel-sdk-check", version: "1.0.0" });

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const comment = await client.callTool({
    name: "add_comment",
    arguments: { task_key: "ABC-1", message: "из SDK" },
  });
  await client.close();
  console.log(JSON.stringify({ tools: tools.map((tool) => tool.name), comment }));
  process.exit(0);
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exit(1);
}
