// A stand-in for corvallo-mcp or for the app's automation server that answers
// remote.download and remote.upload at once with bytes prepared beforehand, so
// that a client's own share of a call can be timed. Reads the download's
// result JSON from the file CORVALLO_STANDIN_RESULT.
//   node server_tools_standin.mjs stdio   MCP over stdin and stdout
//   node server_tools_standin.mjs http    prints its port, serves POST /mcp/call
import fs from 'node:fs';
import http from 'node:http';

const result = fs.readFileSync(process.env.CORVALLO_STANDIN_RESULT);
const uploadResult = (size) => JSON.stringify({ path: 'stand-in', size });

// The call's name and id from the ends of a request line: the arguments sit
// between them, and whole-line parsing would be the stand-in's own cost.
function callOf(line) {
  const head = line.subarray(0, 400).toString('latin1');
  const tail = line.subarray(Math.max(0, line.length - 400)).toString('latin1');
  const id = /"id":(\d+)/.exec(head) ?? /"id":(\d+)/.exec(tail);
  const method = /"method":"([^"]+)"/.exec(head) ?? /"method":"([^"]+)"/.exec(tail);
  const version = /"protocolVersion":"([^"]+)"/.exec(head);
  return { id: id && id[1], method: method && method[1], name: /"name":"([^"]+)"/.exec(head)?.[1], version: version?.[1] };
}

function stdio() {
  // {"type":"text","text":<the result as a JSON string>}, as corvallo-mcp answers.
  const downloadTail = Buffer.from(`,"result":{"content":[{"type":"text","text":${JSON.stringify(result.toString('latin1'))}}]}}\n`, 'latin1');
  const answer = (id, body) => process.stdout.write(`{"jsonrpc":"2.0","id":${id},"result":${JSON.stringify(body)}}\n`);
  let pieces = [];
  const handle = (line) => {
    const call = callOf(line);
    if (call.id === null) return;
    if (call.method === 'initialize')
      answer(call.id, { protocolVersion: call.version ?? '2025-06-18', capabilities: { tools: {} }, serverInfo: { name: 'stand-in', version: '1' } });
    else if (call.method === 'tools/call' && call.name === 'remote.download')
      process.stdout.write(Buffer.concat([Buffer.from(`{"jsonrpc":"2.0","id":${call.id}`), downloadTail]));
    else if (call.method === 'tools/call') answer(call.id, { content: [{ type: 'text', text: uploadResult(line.length) }] });
    else answer(call.id, {});
  };
  process.stdin.on('data', (chunk) => {
    let start = 0;
    for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, start)) {
      pieces.push(chunk.subarray(start, nl));
      handle(Buffer.concat(pieces));
      pieces = [];
      start = nl + 1;
    }
    if (start < chunk.length) pieces.push(chunk.subarray(start));
  });
}

function httpServer() {
  const downloadBody = Buffer.concat([Buffer.from('{"ok":true,"result":'), result, Buffer.from('}')]);
  const server = http.createServer((request, response) => {
    let length = 0;
    let head = '';
    request.on('data', (chunk) => {
      if (length === 0) head = chunk.subarray(0, 400).toString('latin1');
      length += chunk.length;
    });
    request.on('end', () => {
      const upload = /"tool":"remote\.download"/.test(head) ? false : true;
      const body = upload ? Buffer.from(`{"ok":true,"result":${uploadResult(length)}}`) : downloadBody;
      response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      response.end(body);
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
}

if (process.argv[2] === 'stdio') stdio();
else httpServer();
