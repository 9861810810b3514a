// The test extension: announces its tab to the native-messaging host, asks one question, and reports
// what came back (the reply and the joined parts of a large script result) as a request of its own,
// which the test reads where the client UI process's stand-in notes it. config.js (written by the
// test) names the host.
importScripts("config.js");

const TAB = "tab-e2e";
const port = chrome.runtime.connectNative(NM_HOST);
const base = {srcid: TAB, type: "com.quendrix.nm.app", domainhref: "https://e2e.example", userid: "carol"};
let reply = null;
const parts = [];

function checksum(text) {
  let sum = 0;
  for (let i = 0; i < text.length; ++i) sum = (sum * 31 + text.charCodeAt(i)) >>> 0;
  return sum;
}

function report() {
  parts.sort((a, b) => a.partidx - b.partidx);
  const joined = parts.map((p) => p.outdatapart).join("");
  const payload = JSON.parse(joined);
  port.postMessage(Object.assign({}, base, {
    method: "Report",
    callid: "3",
    reply: reply,
    partcount: parts.length,
    partcnt: parts.map((p) => p.partcnt),
    multipartids: [...new Set(parts.map((p) => p.multipartid))],
    indexes: parts.map((p) => p.partidx),
    length: payload.length,
    checksum: checksum(payload),
  }));
}

port.onMessage.addListener((message) => {
  if (message.callid === "2") reply = message;
  if (message.multipartid !== undefined) {
    parts.push(message);
    if (parts.length === message.partcnt) report();
  }
});
port.onDisconnect.addListener(() => {});

port.postMessage(Object.assign({}, base, {method: "Init", callid: "1", alltabids: [TAB]}));
port.postMessage(Object.assign({}, base, {method: "Ping", callid: "2"}));
