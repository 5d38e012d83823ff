// The Exchange recipient view of a whole mailbox list, and the identity test, in compiled
// form, for directories too large for the PowerShell functions (a tenant with thousands of
// mailboxes takes them tens of seconds per Get-Mailbox, and seconds per -Identity lookup).
// Gives exactly what Get-SimDirectoryEntries, Get-ExoRecipientType, ConvertTo-ExoRecipient
// and Test-SimEntryIdentity give; sim/tests/Sim.Tests.ps1 holds both to that.
// C# 5, so that Windows PowerShell 5.1 can compile it too.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Collections.Specialized;
using System.Globalization;
using System.Management.Automation;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;

namespace TavolenSim
{
    public static class SimDirectory
    {
        static readonly Regex SmtpAddress = new Regex("^smtp:(.*)$", RegexOptions.IgnoreCase);
        static readonly string[] Hidden = { "Password", "Members", "SecurityEnabled" };
        static readonly Dictionary<string, string> StableGuids = new Dictionary<string, string>();

        // [string]$Value, as PowerShell converts.
        static string Text(object value)
        {
            return LanguagePrimitives.ConvertTo<string>(value);
        }

        // Get-SimValue for a plain member name.
        static object Value(IDictionary entry, string name, object fallback)
        {
            if (!entry.Contains(name)) return fallback;
            object v = entry[name];
            return v == null ? fallback : v;
        }

        // PowerShell's -eq between texts.
        static bool SameText(string a, string b)
        {
            return LanguagePrimitives.Equals(a, b, true, CultureInfo.InvariantCulture);
        }

        static string LocalPart(string address)
        {
            int at = address.IndexOf("@");
            return at < 0 ? address : address.Substring(0, at);
        }

        public static string StableGuid(string text)
        {
            string key = text.ToLowerInvariant();
            string known;
            if (StableGuids.TryGetValue(key, out known)) return known;
            byte[] hash;
            using (SHA256 sha = SHA256.Create()) hash = sha.ComputeHash(Encoding.UTF8.GetBytes(key));
            byte[] bytes = new byte[16];
            Array.Copy(hash, bytes, 16);
            string guid = new Guid(bytes).ToString();
            if (StableGuids.Count >= 100000) StableGuids.Clear();
            StableGuids[key] = guid;
            return guid;
        }

        static string ObjectId(IDictionary entry)
        {
            string id = entry.Contains("ExternalDirectoryObjectId") ? Text(entry["ExternalDirectoryObjectId"]) : null;
            if (!string.IsNullOrEmpty(id)) return id;
            string key = "";
            foreach (string name in new[] { "UserPrincipalName", "PrimarySmtpAddress", "DisplayName" })
            {
                if (entry.Contains(name) && entry[name] != null) { key = Text(entry[name]); break; }
            }
            return StableGuid(key);
        }

        static bool IsList(object value)
        {
            return value is IEnumerable && !(value is string) && !(value is IDictionary);
        }

        static string[] SmtpAddresses(IDictionary entry)
        {
            string primary = entry.Contains("PrimarySmtpAddress") ? Text(entry["PrimarySmtpAddress"]) : "";
            var list = new List<string>();
            object stored = entry.Contains("EmailAddresses") ? entry["EmailAddresses"] : null;
            if (stored != null)
            {
                if (IsList(stored)) { foreach (object a in (IEnumerable)stored) list.Add(Text(a)); }
                else list.Add(Text(stored));
            }
            if (primary.Length > 0)
            {
                bool has = false;
                foreach (string a in list)
                {
                    Match m = SmtpAddress.Match(a);
                    if (m.Success && SameText(m.Groups[1].Value, primary)) { has = true; break; }
                }
                if (!has) list.Insert(0, "SMTP:" + primary);
            }
            return list.ToArray();
        }

        static object BaseValue(object value)
        {
            PSObject wrapped = value as PSObject;
            if (wrapped != null && !(wrapped.BaseObject is PSCustomObject)) return wrapped.BaseObject;
            return value;
        }

        // Copy-SimValue without -ForGraph.
        static object Copy(object value)
        {
            if (value == null) return null;
            value = BaseValue(value);
            IDictionary dict = value as IDictionary;
            if (dict != null)
            {
                var copy = new OrderedDictionary(StringComparer.OrdinalIgnoreCase);
                foreach (DictionaryEntry e in dict) copy[e.Key] = Copy(e.Value);
                return copy;
            }
            PSObject custom = value as PSObject;
            if (custom != null && custom.BaseObject is PSCustomObject)
            {
                var copy = new OrderedDictionary(StringComparer.OrdinalIgnoreCase);
                foreach (PSPropertyInfo p in custom.Properties) copy[p.Name] = Copy(p.Value);
                return copy;
            }
            if (value is string || !(value is IEnumerable)) return value;
            var items = new ArrayList();
            foreach (object x in (IEnumerable)value) items.Add(Copy(x));
            return items;
        }

        static string Name(IDictionary entry)
        {
            string name = Text(Value(entry, "Name", ""));
            if (name.Length == 0) name = Text(Value(entry, "Alias", ""));
            if (name.Length == 0) name = LocalPart(Text(Value(entry, "PrimarySmtpAddress", Value(entry, "UserPrincipalName", ""))));
            if (name.Length == 0) name = Text(Value(entry, "DisplayName", ""));
            return name;
        }

        // ConvertTo-ExoRecipient for a mailbox, with its UserPrincipalName.
        static PSObject MailboxRecipient(IDictionary entry, string details)
        {
            string name = Name(entry);
            string primary = Text(Value(entry, "PrimarySmtpAddress", ""));
            string objectId = ObjectId(entry);
            var shape = new OrderedDictionary(StringComparer.OrdinalIgnoreCase);
            shape["Name"] = name;
            shape["Alias"] = entry.Contains("Alias") ? entry["Alias"] : LocalPart(primary);
            shape["DisplayName"] = Text(Value(entry, "DisplayName", name));
            shape["Identity"] = name;
            shape["PrimarySmtpAddress"] = primary;
            shape["WindowsEmailAddress"] = primary;
            shape["EmailAddresses"] = SmtpAddresses(entry);
            shape["RecipientType"] = "UserMailbox";
            shape["RecipientTypeDetails"] = details;
            shape["ExternalDirectoryObjectId"] = objectId;
            shape["Guid"] = StableGuid("guid:" + objectId);
            shape["UserPrincipalName"] = Text(Value(entry, "UserPrincipalName", ""));

            // New-ExoObject: the shape first, the file's values over it; then the rest.
            var props = new OrderedDictionary(StringComparer.OrdinalIgnoreCase);
            foreach (DictionaryEntry s in shape)
            {
                string key = (string)s.Key;
                object v = s.Value;
                if (entry.Contains(key) && entry[key] != null) v = entry[key];
                IList list = v as IList;
                if (list != null)
                {
                    var texts = new string[list.Count];
                    for (int i = 0; i < texts.Length; i++) texts[i] = Text(list[i]);
                    v = texts;
                }
                props[key] = v;
            }
            foreach (DictionaryEntry e in entry)
            {
                string key = Text(e.Key);
                if (props.Contains(key) || Array.Exists(Hidden, h => SameText(h, key))) continue;
                props[key] = Copy(e.Value);
            }
            props["EmailAddresses"] = SmtpAddresses(entry);
            var obj = new PSObject();
            foreach (DictionaryEntry p in props) obj.Properties.Add(new PSNoteProperty((string)p.Key, p.Value));
            return obj;
        }

        static readonly string[] IdentityNames = { "Identity", "Name", "Alias", "UserPrincipalName", "PrimarySmtpAddress", "Guid", "ExternalDirectoryObjectId" };

        // Test-SimEntryIdentity: whether an identity text names the entry.
        public static bool TestIdentity(IDictionary entry, string identity)
        {
            string id = (identity ?? "").Trim();
            if (id.Length == 0) return false;
            foreach (string n in IdentityNames)
            {
                string v = Text(Value(entry, n, ""));
                if (v.Length > 0 && string.Equals(v, id, StringComparison.OrdinalIgnoreCase)) return true;
            }
            if (string.Equals(ObjectId(entry), id, StringComparison.OrdinalIgnoreCase)) return true;
            if (!entry.Contains("Name") && !entry.Contains("Alias") && SameText(Text(Value(entry, "DisplayName", "")), id)) return true;
            foreach (string a in SmtpAddresses(entry))
            {
                Match m = SmtpAddress.Match(a);
                if (m.Success && string.Equals(m.Groups[1].Value, id, StringComparison.OrdinalIgnoreCase)) return true;
            }
            return false;
        }

        // The entries of a list that are dictionaries and that the identity names.
        public static object[] NamedBy(IEnumerable entries, string identity)
        {
            var found = new List<object>();
            foreach (object item in entries)
            {
                IDictionary entry = BaseValue(item) as IDictionary;
                if (entry != null && TestIdentity(entry, identity)) found.Add(item);
            }
            return found.ToArray();
        }

        // Get-Mailbox without -Identity: every mailbox of the tenant, of the given types (all
        // when none). Like Get-SimList, turns the tenant's mailboxes into an ArrayList.
        public static object[] Mailboxes(IDictionary tenant, string[] types)
        {
            object stored = tenant.Contains("mailboxes") ? tenant["mailboxes"] : null;
            ArrayList all = stored as ArrayList;
            if (all == null)
            {
                all = new ArrayList();
                if (stored != null)
                {
                    if (IsList(stored)) { foreach (object x in (IEnumerable)stored) all.Add(x); }
                    else all.Add(stored);
                }
                tenant["mailboxes"] = all;
            }
            var found = new List<object>();
            foreach (object item in all)
            {
                IDictionary entry = BaseValue(item) as IDictionary;
                if (entry == null) continue;
                string details = Text(Value(entry, "RecipientTypeDetails", "UserMailbox"));
                if (types != null && types.Length > 0 && !Array.Exists(types, t => SameText(t, details))) continue;
                found.Add(MailboxRecipient(entry, details));
            }
            return found.ToArray();
        }
    }
}
