// The browser road's extension: it asks the road's listener for the messages a web application's page
// would send, sends each to the native-messaging host over its port, and posts to the listener every
// message that comes back, exactly as Chromium delivered it, and the port's end with Chromium's reason.
// config.js (written by the road) gives ROAD, the listener's address, and NM_HOST, the host's name.
importScripts("config.js");

const ME = chrome.runtime.id;
let port = null;
// The posts go one after the other: the listener sees the messages in the order they came.
let posted = Promise.resolve();

function post(path, body) {
  posted = posted.then(() => fetch(ROAD + path + "?id=" + ME, {method: "POST", body: JSON.stringify(body)}))
    .catch(() => {});
  return posted;
}

function connect() {
  port = chrome.runtime.connectNative(NM_HOST);
  port.onMessage.addListener((message) => post("/delivered", message));
  port.onDisconnect.addListener(() => {
    const reason = chrome.runtime.lastError ? chrome.runtime.lastError.message : "";
    port = null;
    post("/disconnected", {reason: reason});
  });
}

async function relay() {
  await post("/hello", {id: ME});
  for (;;) {
    let answer;
    try {
      answer = await fetch(ROAD + "/next?id=" + ME);
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    if (answer.status === 410) return;  // the road has ended
    if (answer.status !== 200) continue;
    const message = await answer.json();
    // Connected at the first message, as a page's first call connects.
    if (port === null) connect();
    try {
      port.postMessage(message);
    } catch (e) {
      post("/disconnected", {reason: String(e)});
    }
  }
}

// An extension call now and then keeps the worker from being ended as idle while it waits.
setInterval(() => chrome.runtime.getPlatformInfo(() => {}), 20000);
relay();
