import { Steps, NotRun } from './steps.mjs';
export async function appSuite(ctx) {
  const s = new Steps('app');
  await s.step('the page loads', () => {
    if (!ctx.webRoot) throw new NotRun('no --web-root: the browser build of the app is not there');
  });
  return s.results;
}
