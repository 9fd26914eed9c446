// The connection the MCP status and copy state belong to: machine, reconnect revision and link
// state, handed down by the settings screen so everything kept retires with the connection.

import { createContext, createElement, useContext, type ReactNode } from 'react';

const McpConnectionContext = createContext<string | null>(null);

export function McpConnectionProvider(props: { value: string | null; children: ReactNode }) {
  return createElement(McpConnectionContext.Provider, { value: props.value }, props.children);
}

/** Null outside a connection: nothing is asked or kept. */
export const useMcpConnectionKey = (): string | null => useContext(McpConnectionContext);
