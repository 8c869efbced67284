// An agent on the npm MCP SDK's stdio client: starts `tarno mcp --agent claude`, initialises,
// lists the tools, saves a clip into "Work" and "work", searches for it, and prints one JSON
// object of what it saw.
//
//   node mcp_sdk_client.mjs EXECUTABLE TEXT
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [executable, text] = process.argv.slice(2);
let agreed = null;
const inner = new StdioClientTransport({
  command: executable,
  args: ["mcp", "--agent", "claude"],
  env: process.env,
  stderr: "inherit",
});
// Watches the initialise answer go by, for the protocol version both sides agreed.
const transport = {
  start: () => inner.start(),
  send: (message, options) => inner.send(message, options),
  close: () => inner.close(),
  setProtocolVersion: (version) => {
    agreed = version;
    inner.setProtocolVersion?.(version);
  },
  set onmessage(handler) {
    inner.onmessage = (message) => {
      if (message?.result?.protocolVersion) agreed = message.result.protocolVersion;
      handler(message);
    };
  },
  set onclose(handler) {
    inner.onclose = handler;
  },
  set onerror(handler) {
    inner.onerror = handler;
  },
};
const client = new Client({ name: "tarno-system-test", version: "1.0.0" });
await client.connect(transport);
const tools = (await client.listTools()).tools.map((tool) => tool.name);
const textOf = (result) => ({ isError: result.isError === true, value: result.content[0].text });
const created = textOf(
  await client.callTool({
    name: "create_clip",
    arguments: { text, collections: ["Work", "work"] },
  }),
);
const found = textOf(await client.callTool({ name: "search_clips", arguments: { query: text } }));
const collections = textOf(await client.callTool({ name: "list_collections", arguments: {} }));
console.log(
  JSON.stringify({
    protocolVersion: agreed,
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools,
    created,
    found,
    collections,
  }),
);
await client.close();
