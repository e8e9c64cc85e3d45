// The shell page's script. For now it only starts the engine: `bootstrap`,
// then the model list, as the full shell will; the state it reaches is shown
// in #shell-status and on the body's data-shell-state.
(() => {
  "use strict";

  const invoke = window.__vantrelInvoke;
  const state = { phase: "starting", error: "" };

  function render() {
    document.body.dataset.shellState = state.phase;
    const status = document.getElementById("shell-status");
    if (!status) return;
    if (state.phase === "failed") status.textContent = state.error;
    else if (state.phase === "ready") status.textContent = "Vantrel Engine is ready.";
    else status.textContent = "Starting Vantrel Engine.";
  }

  async function start() {
    render();
    try {
      await invoke("bootstrap", {});
      await invoke("list_models", {});
      state.phase = "ready";
    } catch (failure) {
      state.phase = "failed";
      state.error = String(failure);
    }
    render();
  }

  start();
})();
