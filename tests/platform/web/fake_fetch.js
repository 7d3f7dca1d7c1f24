// A scripted fetch for the fetch transport's tests under node (which has none of its own):
// globalThis.tazoFakeFetch.script says how the next requests are answered, and .seen records
// what each request carried and whether it was aborted.
(function() {
  const fake = { script: {}, seen: [] };
  globalThis.tazoFakeFetch = fake;
  const sleep = function(ms, signal) {
    return new Promise(function(resolve, reject) {
      const t = setTimeout(resolve, ms);
      signal.addEventListener("abort", function() { clearTimeout(t); reject(new Error("aborted")); });
    });
  };
  globalThis.fetch = function(url, init) {
    const s = fake.script;
    const seen = {
      url: String(url), method: init.method, headers: init.headers,
      body: new TextDecoder().decode(init.body), aborted: false,
    };
    fake.seen.push(seen);
    const signal = init.signal;
    signal.addEventListener("abort", function() { seen.aborted = true; });
    if (s.throws) throw new TypeError(s.throws);  // as fetch does for a URL it cannot parse
    if (s.fail) return Promise.reject(new TypeError(s.fail));
    const head = s.hang ? new Promise(function(resolve, reject) {
      signal.addEventListener("abort", function() { reject(new Error("aborted")); });
    }) : sleep(s.headMs || 0, signal);
    return head.then(function() {
      const chunks = (s.chunks || []).slice();
      let left = s.repeat || 0;
      return {
        status: s.status || 200,
        statusText: s.statusText || "",
        body: {
          getReader: function() {
            return {
              read: function() {
                if (signal.aborted) return Promise.reject(new Error("aborted"));
                if (!chunks.length && left > 0) { left--; chunks.push(s.chunks[s.chunks.length - 1]); }
                if (!chunks.length) return Promise.resolve({ done: true });
                const c = chunks.shift();
                return sleep(s.gapMs || 0, signal).then(function() {
                  return { done: false, value: new TextEncoder().encode(c) };
                });
              },
            };
          },
        },
      };
    });
  };
})();
