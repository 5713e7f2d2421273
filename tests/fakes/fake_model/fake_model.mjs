// A model endpoint on 127.0.0.1 for the real-tool tests. It speaks the Anthropic Messages API,
// the OpenAI Responses API and OpenAI chat completions, streamed or not: to a request that
// offers a tool whose name ends in "add_comment" it answers with one call of that tool, and to
// the request that carries the tool's result it answers a final text. It can be told to fail.
//
//   node fake_model.mjs --log FILE [--task-key KEY] [--fail KIND] [--count N] [--delay-ms MS]
//
// KIND is one of 400, 500, 429, quota, context, hang; the first N model requests fail that
// way (every one without --count). --delay-ms holds the first answer that does not fail for MS
// milliseconds. The first line on standard output is {"port": P}; each model request is
// appended to FILE as one JSON line (its path, the answer given and the body), and a held
// answer once more with "sent" when it has gone out.

import fs from 'node:fs';
import http from 'node:http';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2)
  options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const failKind = options.fail ?? null;
let failuresLeft = options.count !== undefined ? Number(options.count) : Infinity;
const taskKey = options['task-key'] ?? 'ABC-1';
let delayMs = Number(options['delay-ms'] ?? 0);
let toolCalls = 0;
let answers = 0;

function record(entry) {
  if (options.log)
    fs.appendFileSync(options.log, JSON.stringify(entry) + '\n');
}

// The first offered tool whose name ends in "add_comment", wherever the API nests it, with the
// namespace it was offered in (the Responses API groups a server's tools so).
function commentTool(value, namespace = null) {
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = commentTool(item, namespace);
      if (found)
        return found;
    }
  } else if (value && typeof value === 'object') {
    if (typeof value.name === 'string' && value.name.endsWith('add_comment'))
      return { name: value.name, namespace };
    const inner = value.type === 'namespace' ? value.name : namespace;
    for (const item of Object.values(value)) {
      const found = commentTool(item, inner);
      if (found)
        return found;
    }
  }
  return null;
}

// What the API's error bodies look like, by kind.
function failure(api, kind) {
  const anthropic = api === 'anthropic';
  const body = (type, message, code) =>
    anthropic ? { type: 'error', error: { type, message } } : { error: { message, type, code: code ?? type } };
  switch (kind) {
  case '400':
    return { status: 400, body: body('invalid_request_error', 'fake model refuses this request (marker 4711)') };
  case '500':
    return { status: 500, body: body(anthropic ? 'api_error' : 'server_error', 'Internal server error') };
  case '429':
    return { status: 429, headers: { 'retry-after': '1' }, body: body('rate_limit_error', 'Rate limited, retry later') };
  case 'quota':
    return anthropic
      ? { status: 400, body: body('invalid_request_error', 'Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits.') }
      : { status: 429, body: body('insufficient_quota', 'You exceeded your current quota, please check your plan and billing details.', 'insufficient_quota') };
  case 'context':
    return anthropic
      ? { status: 400, body: body('invalid_request_error', 'prompt is too long: 250000 tokens > 200000 maximum') }
      : { status: 400, body: body('invalid_request_error', 'Your input exceeds the context window of this model.', 'context_length_exceeded') };
  }
  return null;
}

// The turn's step: a tool call when the tool is offered and its result is not yet in, else text.
function decide(api, body) {
  const tool = commentTool(body.tools ?? []);
  let answered = false;
  if (api === 'anthropic') {
    const last = (body.messages ?? []).at(-1);
    answered = Array.isArray(last?.content) && last.content.some((part) => part?.type === 'tool_result');
  } else if (api === 'responses') {
    const last = Array.isArray(body.input) ? body.input.at(-1) : null;
    answered = last?.type === 'function_call_output';
  } else {
    answered = (body.messages ?? []).at(-1)?.role === 'tool';
  }
  if (tool && !answered) {
    toolCalls += 1;
    const args = JSON.stringify({ task_key: taskKey, message: `Комментарий бота ${toolCalls}` });
    return { kind: 'tool', name: tool.name, namespace: tool.namespace, args, id: `call_${toolCalls}` };
  }
  answers += 1;
  return { kind: 'text', text: `Готово ${answers}` };
}

const usage = { input_tokens: 12, output_tokens: 6 };

function anthropicEvents(step, model) {
  const block = step.kind === 'tool'
    ? { start: { type: 'tool_use', id: `toolu_${step.id}`, name: step.name, input: {} },
        delta: { type: 'input_json_delta', partial_json: step.args } }
    : { start: { type: 'text', text: '' }, delta: { type: 'text_delta', text: step.text } };
  return [
    ['message_start', { type: 'message_start', message: { id: `msg_${Date.now()}`, type: 'message', role: 'assistant',
      model, content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 12, output_tokens: 1 } } }],
    ['content_block_start', { type: 'content_block_start', index: 0, content_block: block.start }],
    ['content_block_delta', { type: 'content_block_delta', index: 0, delta: block.delta }],
    ['content_block_stop', { type: 'content_block_stop', index: 0 }],
    ['message_delta', { type: 'message_delta', delta: { stop_reason: step.kind === 'tool' ? 'tool_use' : 'end_turn',
      stop_sequence: null }, usage: { output_tokens: 6 } }],
    ['message_stop', { type: 'message_stop' }],
  ];
}

function anthropicMessage(step, model) {
  const content = step.kind === 'tool'
    ? [{ type: 'tool_use', id: `toolu_${step.id}`, name: step.name, input: JSON.parse(step.args) }]
    : [{ type: 'text', text: step.text }];
  return { id: `msg_${Date.now()}`, type: 'message', role: 'assistant', model, content,
    stop_reason: step.kind === 'tool' ? 'tool_use' : 'end_turn', stop_sequence: null, usage };
}

function responseItem(step) {
  return step.kind === 'tool'
    ? { type: 'function_call', id: `fc_${step.id}`, call_id: step.id, name: step.name,
        ...(step.namespace ? { namespace: step.namespace } : {}), arguments: step.args, status: 'completed' }
    : { type: 'message', id: `msg_${answers}`, role: 'assistant', status: 'completed',
        content: [{ type: 'output_text', text: step.text, annotations: [] }] };
}

function responseObject(step, model, status) {
  return { id: `resp_${Date.now()}`, object: 'response', created_at: Math.floor(Date.now() / 1000), model, status,
    output: status === 'completed' ? [responseItem(step)] : [],
    usage: { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 6,
      output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 18 } };
}

function responsesEvents(step, model) {
  const item = responseItem(step);
  const events = [['response.created', { type: 'response.created', response: responseObject(step, model, 'in_progress') }]];
  if (step.kind === 'tool') {
    events.push(['response.output_item.added', { type: 'response.output_item.added', output_index: 0,
      item: { ...item, arguments: '', status: 'in_progress' } }]);
    events.push(['response.function_call_arguments.delta', { type: 'response.function_call_arguments.delta',
      item_id: item.id, output_index: 0, delta: step.args }]);
    events.push(['response.function_call_arguments.done', { type: 'response.function_call_arguments.done',
      item_id: item.id, output_index: 0, arguments: step.args }]);
  } else {
    const part = { type: 'output_text', text: '', annotations: [] };
    events.push(['response.output_item.added', { type: 'response.output_item.added', output_index: 0,
      item: { ...item, status: 'in_progress', content: [] } }]);
    events.push(['response.content_part.added', { type: 'response.content_part.added', item_id: item.id,
      output_index: 0, content_index: 0, part }]);
    events.push(['response.output_text.delta', { type: 'response.output_text.delta', item_id: item.id,
      output_index: 0, content_index: 0, delta: step.text }]);
    events.push(['response.output_text.done', { type: 'response.output_text.done', item_id: item.id,
      output_index: 0, content_index: 0, text: step.text }]);
    events.push(['response.content_part.done', { type: 'response.content_part.done', item_id: item.id,
      output_index: 0, content_index: 0, part: { ...part, text: step.text } }]);
  }
  events.push(['response.output_item.done', { type: 'response.output_item.done', output_index: 0, item }]);
  events.push(['response.completed', { type: 'response.completed', response: responseObject(step, model, 'completed') }]);
  return events;
}

function chatChunks(step, model) {
  const chunk = (delta, finish) => ({ id: 'chatcmpl-fake', object: 'chat.completion.chunk',
    created: Math.floor(Date.now() / 1000), model, choices: [{ index: 0, delta, finish_reason: finish }] });
  if (step.kind === 'tool')
    return [
      chunk({ role: 'assistant', content: null, tool_calls: [{ index: 0, id: step.id, type: 'function',
        function: { name: step.name, arguments: '' } }] }, null),
      chunk({ tool_calls: [{ index: 0, function: { arguments: step.args } }] }, null),
      { ...chunk({}, 'tool_calls'), usage: { prompt_tokens: 12, completion_tokens: 6, total_tokens: 18 } },
    ];
  return [
    chunk({ role: 'assistant', content: step.text }, null),
    { ...chunk({}, 'stop'), usage: { prompt_tokens: 12, completion_tokens: 6, total_tokens: 18 } },
  ];
}

function chatCompletion(step, model) {
  const message = step.kind === 'tool'
    ? { role: 'assistant', content: null, tool_calls: [{ id: step.id, type: 'function',
        function: { name: step.name, arguments: step.args } }] }
    : { role: 'assistant', content: step.text };
  return { id: 'chatcmpl-fake', object: 'chat.completion', created: Math.floor(Date.now() / 1000), model,
    choices: [{ index: 0, message, finish_reason: step.kind === 'tool' ? 'tool_calls' : 'stop' }],
    usage: { prompt_tokens: 12, completion_tokens: 6, total_tokens: 18 } };
}

function sendJson(response, status, body, headers = {}) {
  response.writeHead(status, { 'content-type': 'application/json', ...headers });
  response.end(JSON.stringify(body));
}

function sendStream(response, events, named) {
  response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  for (const event of events) {
    if (named)
      response.write(`event: ${event[0]}\ndata: ${JSON.stringify(event[1])}\n\n`);
    else
      response.write(`data: ${JSON.stringify(event)}\n\n`);
  }
  if (!named)
    response.write('data: [DONE]\n\n');
  response.end();
}

function apiOf(path) {
  if (path.endsWith('/messages'))
    return 'anthropic';
  if (path.endsWith('/responses'))
    return 'responses';
  if (path.endsWith('/chat/completions'))
    return 'chat';
  return null;
}

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const api = request.method === 'POST' ? apiOf(path) : null;
    if (!api) {
      if (request.method === 'GET' && path.endsWith('/models'))
        return sendJson(response, 200, { object: 'list', data: [{ id: 'fake-model', object: 'model', created: 0, owned_by: 'fake' }] });
      return sendJson(response, 404, { error: { message: `no route ${request.method} ${path}`, type: 'not_found' } });
    }
    let body = {};
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
    } catch {
      return sendJson(response, 400, { error: { message: 'body is not JSON', type: 'invalid_request_error' } });
    }
    const model = body.model ?? 'fake-model';
    if (failKind && failuresLeft > 0) {
      failuresLeft -= 1;
      record({ path, answer: `fail ${failKind}`, body });
      if (failKind === 'hang')
        return; // accepted and never answered
      const failed = failure(api === 'anthropic' ? 'anthropic' : 'openai', failKind);
      return sendJson(response, failed.status, failed.body, failed.headers);
    }
    const step = decide(api, body);
    record({ path, answer: step.kind, body });
    const delay = delayMs;
    delayMs = 0;
    if (delay > 0)
      return setTimeout(() => {
        answer(api, body, step, model, response);
        record({ path, answer: step.kind, sent: true });
      }, delay);
    answer(api, body, step, model, response);
  });
});

// Sends the step in the form of the API that asked, streamed when it asked so.
function answer(api, body, step, model, response) {
  if (api === 'anthropic')
    return body.stream ? sendStream(response, anthropicEvents(step, model), true)
                       : sendJson(response, 200, anthropicMessage(step, model));
  if (api === 'responses')
    return body.stream ? sendStream(response, responsesEvents(step, model), true)
                       : sendJson(response, 200, responseObject(step, model, 'completed'));
  return body.stream ? sendStream(response, chatChunks(step, model), false)
                     : sendJson(response, 200, chatCompletion(step, model));
}

server.listen(Number(options.port ?? 0), '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
// The test that started it may die without a word: an orphan ends itself.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
