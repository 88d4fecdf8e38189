// Calls one tool through corvallo-mcp with the official MCP SDK's stdio
// client and prints {"isError": bool, "text": the result's text} on one line.
// Usage: node call-tool.mjs <corvallo-mcp> <tool> <arguments as JSON>; the
// bridge finds the app through TRV_MCP_PORT and XDG_RUNTIME_DIR.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [bridge, tool, args] = process.argv.slice(2);
const env = { TRV_MCP_PORT: process.env.TRV_MCP_PORT, XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR,
              XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME };
const transport = new StdioClientTransport({ command: bridge, args: [], env, stderr: 'inherit' });
const client = new Client({ name: 'corvallo-call-tool', version: '1.0.0' });
await client.connect(transport);
const result = await client.callTool({ name: tool, arguments: JSON.parse(args ?? '{}') }, undefined,
                                     { timeout: 120000 });
process.stdout.write(JSON.stringify({ isError: result.isError === true, text: result.content?.[0]?.text ?? '' }) + '\n');
await client.close();
