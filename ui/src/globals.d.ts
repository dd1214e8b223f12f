// Names the page finds at run time: the host's message handler and event
// entry point on the window, and the settings fixed when the page is built.

interface ZantrelMessageHandler {
    postMessage(text: string): Promise<unknown>;
}

interface Window {
    webkit?: { messageHandlers?: { zantrel?: ZantrelMessageHandler } };
    __ZANTREL__?: { dispatchEvent(name: string, payload: unknown): void };
}

declare const __ZANTREL_APP_VERSION__: string;
declare const __ZANTREL_ROLLBAR_ACCESS_TOKEN__: string;
declare const __ZANTREL_ROLLBAR_ENDPOINT__: string;
