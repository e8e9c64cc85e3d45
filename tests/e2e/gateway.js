"use strict";
// The loopback gateway double (tests/support/gateway_double_main.cpp) as a
// child process of the test, scripted as the model through its control paths.

const { spawn } = require("node:child_process");
const readline = require("node:readline");

const DOUBLE = process.env.VANTREL_E2E_GATEWAY_DOUBLE;
const CHAT = "/v1/chat/completions";

// A chat answer whose reply text is `content`, as the gateway sends it.
function chatAnswer(content, { finishReason = "stop" } = {}) {
  return {
    path: CHAT,
    status: 200,
    headers: [["Content-Type", "application/json"]],
    body: JSON.stringify({
      id: "chatcmpl-double",
      object: "chat.completion",
      choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: finishReason }],
    }),
  };
}

// A refusal of a chat request with `status` (401 a key, 404 a model...).
function chatRefusal(status) {
  return {
    path: CHAT,
    status,
    headers: [["Content-Type", "application/json"]],
    body: JSON.stringify({ error: { message: "refused by the double", type: "double" } }),
  };
}

// The connection check's expected reply.
const READY = chatAnswer("VANTREL_READY");

class GatewayDouble {
  constructor(child, origin) {
    this.child = child;
    this.origin = origin;
  }

  // Starts the double; it ends when the test's `after` hook closes its input.
  static async start(t) {
    const child = spawn(DOUBLE, [], { stdio: ["pipe", "pipe", "inherit"] });
    const exited = new Promise((resolve) => child.on("exit", resolve));
    t.after(async () => {
      child.stdin.end();
      // A connection it was told to hold may keep it a moment; it is only a double.
      const ended = await Promise.race([exited.then(() => true), new Promise((resolve) => setTimeout(resolve, 2000))]);
      if (!ended) {
        child.kill("SIGKILL");
        await exited;
      }
    });
    const origin = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.once("line", (line) => resolve(line.trim()));
      child.once("exit", (code) => reject(new Error(`gateway-double exited with ${code}`)));
    });
    return new GatewayDouble(child, origin);
  }

  // Queues answers, each for the next request on its path.
  async answer(...answers) {
    const response = await fetch(`${this.origin}/_double/answers`, { method: "POST", body: JSON.stringify(answers) });
    if (!response.ok) throw new Error(`the double refused the answers: ${await response.text()}`);
  }

  // Every request so far: {method, target, headers, body}.
  async requests() {
    const response = await fetch(`${this.origin}/_double/requests`);
    return response.json();
  }

  // The chat requests so far, their bodies parsed.
  async chatRequests() {
    return (await this.requests())
      .filter((request) => request.target === CHAT)
      .map((request) => ({ ...request, json: JSON.parse(request.body) }));
  }
}

module.exports = { CHAT, GatewayDouble, READY, chatAnswer, chatRefusal };
