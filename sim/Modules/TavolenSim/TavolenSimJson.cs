// The tenant file's JSON reader and writer in compiled form, for tenant files too large
// for the PowerShell ones in TavolenSim.psm1 (a tenant with thousands of mailboxes). Both
// give exactly what the PowerShell ones give. C# 5, so that Windows PowerShell 5.1 can
// compile it too.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Collections.Specialized;
using System.Globalization;
using System.Management.Automation;
using System.Security;
using System.Text;

namespace TavolenSim
{
    public static class SimJson
    {
        static readonly CultureInfo Inv = CultureInfo.InvariantCulture;

        // ---------------------------------------------------------------- reader
        // One loop with explicit stacks, so deep nesting cannot exhaust the call stack.

        enum State { Value, ValueOrEnd, KeyOrEnd, Key, Colon, CommaOrEnd, Done }

        public static object Parse(string text)
        {
            var containers = new Stack<object>();
            var keys = new Stack<string>();
            State state = State.Value;
            object root = null;
            int i = 0, n = text.Length;
            while (true)
            {
                while (i < n && char.IsWhiteSpace(text[i])) i++;
                if (i >= n) break;
                char c = text[i];
                string tok;
                bool isText = false;
                if (c == '"')
                {
                    int start = i++;
                    while (i < n && text[i] != '"') { if (text[i] == '\\' && i + 1 < n) i++; i++; }
                    if (i >= n) throw new FormatException("Invalid JSON: unterminated text " + text.Substring(start) + ".");
                    i++;
                    tok = text.Substring(start, i - start);
                    isText = true;
                }
                else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',')
                {
                    tok = c.ToString();
                    i++;
                }
                else
                {
                    int start = i;
                    while (i < n && !char.IsWhiteSpace(text[i]) && "{}[]:,\"".IndexOf(text[i]) < 0) i++;
                    tok = text.Substring(start, i - start);
                }

                if (state == State.Done) throw new FormatException("Invalid JSON: unexpected '" + tok + "' after the end of the value.");
                if (state == State.Colon)
                {
                    if (tok != ":") throw new FormatException("Invalid JSON: expected ':', found '" + tok + "'.");
                    state = State.Value;
                    continue;
                }
                object v;
                if (state == State.KeyOrEnd || state == State.Key)
                {
                    if (state == State.KeyOrEnd && tok == "}") v = containers.Pop();
                    else if (isText) { keys.Push(Unescape(tok)); state = State.Colon; continue; }
                    else throw new FormatException("Invalid JSON: expected a member name, found '" + tok + "'.");
                }
                else if (state == State.CommaOrEnd)
                {
                    bool isList = containers.Peek() is ArrayList;
                    if (tok == ",") { state = isList ? State.Value : State.Key; continue; }
                    if ((isList && tok != "]") || (!isList && tok != "}"))
                        throw new FormatException("Invalid JSON: expected ',' or '" + (isList ? "]" : "}") + "', found '" + tok + "'.");
                    v = containers.Pop();
                }
                else
                {
                    if (state == State.ValueOrEnd && tok == "]") v = containers.Pop();
                    else if (tok == "{") { containers.Push(NewDictionary()); state = State.KeyOrEnd; continue; }
                    else if (tok == "[") { containers.Push(new ArrayList()); state = State.ValueOrEnd; continue; }
                    else if (isText) v = Unescape(tok);
                    else if (tok == "true") v = true;
                    else if (tok == "false") v = false;
                    else if (tok == "null") v = null;
                    else v = ParseNumber(tok);
                }
                if (containers.Count == 0) { root = v; state = State.Done; continue; }
                object parent = containers.Peek();
                ArrayList list = parent as ArrayList;
                if (list != null) list.Add(v);
                else ((IDictionary)parent)[keys.Pop()] = v;
                state = State.CommaOrEnd;
            }
            if (state != State.Done) throw new FormatException("Invalid JSON: the text ends too early.");
            return root;
        }

        // What [ordered]@{} gives: keys in insertion order, without regard to case.
        static OrderedDictionary NewDictionary()
        {
            return new OrderedDictionary(StringComparer.CurrentCultureIgnoreCase);
        }

        static object ParseNumber(string tok)
        {
            int p = 0;
            if (p < tok.Length && tok[p] == '-') p++;
            int digits = p;
            while (p < tok.Length && tok[p] >= '0' && tok[p] <= '9') p++;
            if (p == digits) throw new FormatException("Invalid JSON: unexpected '" + tok + "'.");
            if (p == tok.Length)
            {
                long l;
                if (long.TryParse(tok, NumberStyles.AllowLeadingSign, Inv, out l))
                {
                    if (l >= int.MinValue && l <= int.MaxValue) return (int)l;
                    return l;
                }
                return double.Parse(tok, Inv);
            }
            if (tok[p] == '.')
            {
                int f = ++p;
                while (p < tok.Length && tok[p] >= '0' && tok[p] <= '9') p++;
                if (p == f) throw new FormatException("Invalid JSON: unexpected '" + tok + "'.");
            }
            if (p < tok.Length && (tok[p] == 'e' || tok[p] == 'E'))
            {
                p++;
                if (p < tok.Length && (tok[p] == '+' || tok[p] == '-')) p++;
                int e = p;
                while (p < tok.Length && tok[p] >= '0' && tok[p] <= '9') p++;
                if (p == e) throw new FormatException("Invalid JSON: unexpected '" + tok + "'.");
            }
            if (p != tok.Length) throw new FormatException("Invalid JSON: unexpected '" + tok + "'.");
            return double.Parse(tok, NumberStyles.Float, Inv);
        }

        static string Unescape(string quoted)
        {
            string s = quoted.Substring(1, quoted.Length - 2);
            if (s.IndexOf('\\') < 0) return s;
            var sb = new StringBuilder(s.Length);
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c != '\\' || i + 1 >= s.Length) { sb.Append(c); continue; }
                char e = s[++i];
                if (e == 'u' && IsHex4(s, i + 1))
                {
                    sb.Append((char)Convert.ToInt32(s.Substring(i + 1, 4), 16));
                    i += 4;
                    continue;
                }
                switch (e)
                {
                    case 'n': sb.Append('\n'); break;
                    case 'r': sb.Append('\r'); break;
                    case 't': sb.Append('\t'); break;
                    case 'b': sb.Append('\b'); break;
                    case 'f': sb.Append('\f'); break;
                    default: sb.Append(e); break;
                }
            }
            return sb.ToString();
        }

        static bool IsHex4(string s, int at)
        {
            if (at + 4 > s.Length) return false;
            for (int k = at; k < at + 4; k++)
            {
                char h = s[k];
                bool hex = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                if (!hex) return false;
            }
            return true;
        }

        // ---------------------------------------------------------------- writer

        public static string Write(object value, bool compress)
        {
            var sb = new StringBuilder();
            WriteValue(value, sb, 0, compress);
            return sb.ToString();
        }

        static bool NeedsEscape(string text)
        {
            foreach (char c in text) if (c == '\\' || c == '"' || c < 0x20) return true;
            return false;
        }

        static void WriteString(string text, StringBuilder sb)
        {
            sb.Append('"');
            if (!NeedsEscape(text)) { sb.Append(text).Append('"'); return; }
            foreach (char c in text)
            {
                switch (c)
                {
                    case '\\': sb.Append("\\\\"); break;
                    case '"': sb.Append("\\\""); break;
                    case '\n': sb.Append("\\n"); break;
                    case '\r': sb.Append("\\r"); break;
                    case '\t': sb.Append("\\t"); break;
                    default:
                        if (c < 0x20) sb.Append("\\u").Append(((int)c).ToString("x4", Inv));
                        else sb.Append(c);
                        break;
                }
            }
            sb.Append('"');
        }

        static void WriteValue(object value, StringBuilder sb, int level, bool compress)
        {
            if (value == null) { sb.Append("null"); return; }
            PSObject wrapped = value as PSObject;
            if (wrapped != null && !(wrapped.BaseObject is PSCustomObject)) value = wrapped.BaseObject;
            if (value == null) { sb.Append("null"); return; }
            string text = value as string;
            if (text != null) { WriteString(text, sb); return; }
            if (value is bool) { sb.Append((bool)value ? "true" : "false"); return; }
            if (value is SwitchParameter) { sb.Append(((SwitchParameter)value).IsPresent ? "true" : "false"); return; }
            if (value is char || value is Guid || value is Enum || value is Uri) { WriteString(value.ToString(), sb); return; }
            if (value is DateTime) { WriteString(((DateTime)value).ToUniversalTime().ToString("o", Inv), sb); return; }
            if (value is double) { sb.Append(((double)value).ToString("R", Inv)); return; }
            if (value is float) { sb.Append(((float)value).ToString("R", Inv)); return; }
            if (value is int || value is long || value is decimal || value is byte || value is short ||
                value is ushort || value is uint || value is ulong || value is sbyte)
            {
                sb.Append(((IFormattable)value).ToString(null, Inv));
                return;
            }
            if (value is SecureString) { WriteString("<SecureString>", sb); return; }

            List<string> keys = null;
            var vals = new List<object>();
            IDictionary dict = value as IDictionary;
            PSObject custom = value as PSObject;
            if (dict != null)
            {
                keys = new List<string>();
                foreach (DictionaryEntry e in dict)
                {
                    string key = e.Key as string;
                    keys.Add(key ?? LanguagePrimitives.ConvertTo<string>(e.Key));
                    vals.Add(e.Value);
                }
            }
            else if (custom != null)
            {
                keys = new List<string>();
                foreach (PSPropertyInfo p in custom.Properties) { keys.Add(p.Name); vals.Add(p.Value); }
            }
            else if (value is IEnumerable)
            {
                foreach (object x in (IEnumerable)value) vals.Add(x);
            }
            else
            {
                WriteString(LanguagePrimitives.ConvertTo<string>(value), sb);
                return;
            }
            char open = keys != null ? '{' : '[';
            char close = keys != null ? '}' : ']';
            if (vals.Count == 0) { sb.Append(open).Append(close); return; }
            string nl = compress ? "" : "\n" + new string(' ', 2 * (level + 1));
            string end = compress ? "" : "\n" + new string(' ', 2 * level);
            string colon = compress ? ":" : ": ";
            sb.Append(open);
            for (int i = 0; i < vals.Count; i++)
            {
                if (i > 0) sb.Append(',');
                sb.Append(nl);
                if (keys != null) { WriteString(keys[i], sb); sb.Append(colon); }
                WriteValue(vals[i], sb, level + 1, compress);
            }
            sb.Append(end).Append(close);
        }
    }
}
