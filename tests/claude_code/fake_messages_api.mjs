// A stand-in for the Messages API that Claude Code calls: answers the first
// turn that offers the wanted tool with a tool_use of it, and every other turn
// with a short text. Each request body goes, one JSON line each, to the file
// named by the first argument. Prints the port it listens on.
import fs from 'node:fs';
import http from 'node:http';

const [logPath, wantedTool] = process.argv.slice(2);
if (!logPath || !wantedTool) throw new Error('usage: fake_messages_api.mjs <log file> <tool name>');

function hasToolResult(body) {
  return (body.messages ?? []).some(
    (m) => Array.isArray(m.content) && m.content.some((block) => block.type === 'tool_result'),
  );
}

function answerBlock(body) {
  if (!hasToolResult(body) && (body.tools ?? []).some((t) => t.name === wantedTool))
    return { block: { type: 'tool_use', id: 'toolu_corvallo_1', name: wantedTool, input: {} }, stop: 'tool_use' };
  return { block: { type: 'text', text: 'Done.' }, stop: 'end_turn' };
}

function send(res, body) {
  const { block, stop } = answerBlock(body);
  const message = {
    id: 'msg_' + Date.now(),
    type: 'message',
    role: 'assistant',
    model: body.model ?? 'claude-test',
    content: [],
    stop_reason: null,
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 1 },
  };
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ ...message, content: [block], stop_reason: stop, usage: { input_tokens: 10, output_tokens: 5 } }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const event = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  event('message_start', { message });
  if (block.type === 'tool_use') {
    event('content_block_start', { index: 0, content_block: { ...block, input: {} } });
    event('content_block_delta', { index: 0, delta: { type: 'input_json_delta', partial_json: '{}' } });
  } else {
    event('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
    event('content_block_delta', { index: 0, delta: { type: 'text_delta', text: block.text } });
  }
  event('content_block_stop', { index: 0 });
  event('message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 5 } });
  event('message_stop', {});
  res.end();
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => (raw += chunk));
  req.on('end', () => {
    const url = new URL(req.url, 'http://localhost');
    let body = {};
    try {
      body = raw ? JSON.parse(raw) : {};
    } catch {
      res.writeHead(400).end();
      return;
    }
    fs.appendFileSync(logPath, JSON.stringify({ method: req.method, path: url.pathname, body }) + '\n');
    if (req.method === 'POST' && url.pathname === '/v1/messages/count_tokens') {
      res.writeHead(200, { 'content-type': 'application/json' }).end('{"input_tokens":10}');
    } else if (req.method === 'POST' && url.pathname === '/v1/messages') {
      send(res, body);
    } else {
      res.writeHead(404, { 'content-type': 'application/json' }).end(
        '{"type":"error","error":{"type":"not_found_error","message":"Not found."}}',
      );
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
