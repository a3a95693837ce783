// Ending the helper processes the page tests start (display, sound server).

// Sends SIGTERM (SIGKILL after 5 s) and resolves once the process has exited.
export function endProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const hard = setTimeout(() => child.kill('SIGKILL'), 5000);
  return ended.finally(() => clearTimeout(hard));
}
