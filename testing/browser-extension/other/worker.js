// Asks the native host the three questions of the product's extension and posts each reply, as it came, to the
// test's server named in config.json (written by the test beside this file).
async function report(server, name, body) {
  await fetch(server + "/reply?status=200&body=ok&step=" + encodeURIComponent(name), {method: "POST", body});
}

async function ask(server, request) {
  let reply;
  try {
    reply = JSON.stringify(await chrome.runtime.sendNativeMessage("com.norvane.vocorabs", request));
  } catch (e) {
    reply = "error: " + (chrome.runtime.lastError ? chrome.runtime.lastError.message : String(e));
  }
  await report(server, request.param.cmd, reply);
}

(async () => {
  const config = await (await fetch(chrome.runtime.getURL("config.json"))).json();
  await ask(config.server, {type: 0, param: {cmd: "connect"}});
  await ask(config.server, {type: 1, param: {cmd: "IsVocoraInstall"}});
  await ask(config.server, {type: 1, param: {cmd: "RunVocora", param: {message: "/add mid=001"}}});
  await report(config.server, "done", "");
})();
